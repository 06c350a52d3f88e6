// morbex-host tag, markers and the fields and bitrate of info, with the built module, on files
// made here: what they write and print, and how they refuse and fail.
#include "commands/tag_command.h"
#include "commands/info_command.h"
#include "commands/markers_command.h"

#include <test_paths.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peer_tools.h"

namespace morbex::host {
namespace {

namespace fs = std::filesystem;
using morbex::test::quote;

// SetUp looks for a file at this path and skips every test of the fixture when there is none, so a
// build without the module reports skips, not failures.
std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

// Stream buffer iterators take every byte as it is, white space included. A file that cannot be
// opened gives an empty vector rather than an error, so a comparison with known bytes is what
// reveals it.
std::vector<uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Directory iteration has no fixed order, so the names are sorted before they are returned. The
// tests compare the complete list, which makes a leftover temporary file show up as an extra name.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The MP3 is encoded once for the suite, as that is the slow part. Each test then works on its own
// copy, in its own folder, and may damage or replace it without touching source_.
class TagCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps two runs of the tests at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("morbex_tag_command_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // One second of noise encoded by LAME with a title and a time reference of its own.
    const std::string raw = (dir_ / "noise.raw").string();
    {
      // The enclosing block closes the stream, so all samples are on disk before lame opens the
      // file.
      std::ofstream out(raw, std::ios::binary);
      uint32_t state = 1;
      // lame takes raw input as stereo unless told otherwise, so these 88200 samples are 44100
      // pairs: one second at 44.1 kHz.
      for (int i = 0; i < 44100 * 2; ++i) {
        // The start value is fixed and unsigned arithmetic wraps around by definition, so every
        // run encodes the same noise.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits divided by 4 give 0 to 16383, which fits an int16_t without changing
        // sign.
        const int16_t sample = static_cast<int16_t>((state >> 16) / 4);
        out.write(reinterpret_cast<const char*>(&sample), 2);
      }
    }
    source_ = (dir_ / "source.mp3").string();
    // A time reference counts samples: 88200 at 44100 per second is the start offset of two
    // seconds that a later test expects. The paths go through quote() because a shell runs the
    // command.
    const std::string command =
        "lame --quiet -r -s 44.1 --bitwidth 16 -b 128 --tt 'Old title' --tc 'Old comment' "
        "--tv TXXX=TIME_REFERENCE=88200 " +
        quote(raw) + " " + quote(source_) + " 2>/dev/null";
    // A missing or failing lame is only recorded here; SetUp turns it into a skip of each test.
    haveMp3_ = std::system(command.c_str()) == 0 && fs::exists(source_);
    fs::remove(raw);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // A skip here also keeps the test body from running, so the tests can rely on file_ being a
  // fresh copy of the encoded song.
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
    if (!haveMp3_) GTEST_SKIP() << "lame not available";
    // The folder bears the test's name, so namesIn(work_) lists only what this one test and its
    // commands have left there.
    work_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
    file_ = (work_ / "song.mp3").string();
    fs::copy_file(source_, file_, fs::copy_options::overwrite_existing);
  }

  // An empty output stands for no -o. The test must then set inPlace itself, or the command
  // refuses the options.
  TagOptions options(const std::string& output = "") const {
    TagOptions o;
    o.module = modulePath();
    o.file = file_;
    o.output = output;
    return o;
  }
  // The failed expectation does not end the function: the caller still gets whatever was printed,
  // and its own checks run too.
  std::string info(const std::string& path) {
    InfoOptions o;
    o.module = modulePath();
    o.files = {path};
    std::ostringstream out, err;
    EXPECT_EQ(runInfo(o, out, err), 0) << err.str();
    return out.str();
  }
  // Just the eight-byte PNG signature is real and the rest is filler. That is enough for the tag
  // command, which accepts this as a picture and stores it as image/png.
  std::string image(const std::string& name) {
    const std::string path = (work_ / name).string();
    std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'p');
    return path;
  }

  // The static members last for the whole suite; the others start anew with each test, as
  // GoogleTest builds a fixture object per test.
  static fs::path dir_;
  static std::string source_;
  static bool haveMp3_;
  fs::path work_;
  std::string file_;
  // These streams collect the text of every command a test runs through them. A test that compares
  // the output of a second run exactly needs streams of its own.
  std::ostringstream out_;
  std::ostringstream err_;
};

fs::path TagCommand::dir_;
std::string TagCommand::source_;
bool TagCommand::haveMp3_ = false;

TEST_F(TagCommand, WritesACopyWithTheGivenFields) {
  const std::string copy = (work_ / "copy.mp3").string();
  TagOptions o = options(copy);
  // PREFPOS is given in milliseconds, so info shows 1500 as an offset of 1.5 seconds. The MORBEX
  // field comes back from info under the name DB_CUSTOM.
  o.set = {"TITLE=Neuer Titel \xC3\xBC", "COMMENT=A comment", "MORBEX=custom", "PREFPOS=1500"};
  o.picture = image("cover.png");
  o.replaceAll = true;
  ASSERT_EQ(runTag(o, out_, err_), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Wrote " + copy + "\n");
  const std::string text = info(copy);
  // The first string spans several lines, so it also fixes the order of the fields and that
  // nothing stands between them.
  for (const char* line :
       {"Fields:\n  TITLE = Neuer Titel \xC3\xBC\n  COMMENT = A comment\n  DB_CUSTOM = custom\n",
        "Start offset: 0:00:01.500"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Other programs judge the copy where they are installed. Without them the checks through info
  // still count, and the test goes on.
  if (morbex::test::haveTool("mp3val")) {
    EXPECT_EQ(morbex::test::mp3valProblems(copy), "");
  }
  if (morbex::test::haveMutagen()) {
    auto view = morbex::test::mutagenView(copy);
    EXPECT_EQ(view["ID3:TIT2"], "Neuer Titel \xC3\xBC");
    EXPECT_EQ(view["ID3:COMM"], "A comment");
    EXPECT_EQ(view["ID3:TXXX:MORBEX"], "custom");
    // The offset is stored in samples: 1500 ms at 44100 samples per second is 66150.
    EXPECT_EQ(view["ID3:TXXX:TIME_REFERENCE"], "66150");
    EXPECT_EQ(view["ID3:APIC"], "image/png");  // a picture reads as its MIME type
    // With --replace-all nothing of the old tags remains.
    EXPECT_EQ(view.count("ID3:TSSE"), 0u);
  }

  // With --keep (the default) the file's other frames stay; only the given field changes.
  TagOptions keep = options(copy);
  // The second run reads file_ again, not the first copy. That is why the old title and the
  // two-second offset are back in the result, next to the new artist.
  keep.set = {"ARTIST=Someone"};
  keep.keep = true;
  // copy.mp3 exists from the first run, and without this policy the command would not simply
  // replace it.
  keep.writing.overwrite = OverwritePolicy::kAlways;
  ASSERT_EQ(runTag(keep, out_, err_), 0) << err_.str();
  const std::string kept = info(copy);
  EXPECT_NE(kept.find("  TITLE = Old title\n  ARTIST = Someone\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Start offset: 0:00:02.000"), std::string::npos) << kept;
}

TEST_F(TagCommand, InPlaceReplacesTheFile) {
  // The mode is set explicitly so that the later comparison does not depend on the umask of
  // whoever runs the tests.
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  fs::create_symlink(file_, work_ / "link.mp3");
  TagOptions o = options();
  // The command gets the link's path, while the checks below look at both the link and the file it
  // points to.
  o.file = (work_ / "link.mp3").string();
  o.inPlace = true;
  o.keep = true;
  o.clear = {"TITLE"};
  o.set = {"ALBUM=Album"};
  ASSERT_EQ(runTag(o, out_, err_), 0) << err_.str();
  // Through the link the file itself is replaced, with its permissions; nothing else is left.
  EXPECT_TRUE(fs::is_symlink(work_ / "link.mp3"));
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"link.mp3", "song.mp3"}));
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string text = info(file_);
  EXPECT_EQ(text.find("TITLE ="), std::string::npos) << text;
  EXPECT_NE(text.find("  ALBUM = Album\n"), std::string::npos) << text;
}

// -o to an existing file: refused without a terminal, asked on one, skipped with -n, replaced
// with -y; whatever happens, no temporary file stays beside it.
TEST_F(TagCommand, AnExistingOutputIsReplacedOnlyWhenAllowed) {
  const std::string copy = (work_ / "copy.mp3").string();
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Case {
    const char* name;
    OverwritePolicy policy;
    const char* answer;  // null: no terminal
    int status;
    bool replaced;
    const char* message;
  };
  // Only a question that nobody can answer is a failure with status 1. A refusal by -n or by the
  // user's "no" ends with 0, although nothing is written.
  const Case cases[] = {
      {"no terminal", OverwritePolicy::kAsk, nullptr, 1, false, "-y overwrites it, -n skips it"},
      {"-n", OverwritePolicy::kNever, nullptr, 0, false, "not overwritten (-n)"},
      {"answered no", OverwritePolicy::kAsk, "n\n", 0, false, "Overwrite? [y/N]"},
      {"answered yes", OverwritePolicy::kAsk, "y\n", 0, true, "Overwrite? [y/N]"},
      {"-y", OverwritePolicy::kAlways, nullptr, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round puts the old three bytes back, since the round before may have replaced them. The
    // temporary stream closes at the end of the statement, so they are on disk before runTag
    // starts.
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
    ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
    TagOptions o = options(copy);
    o.set = {"TITLE=New"};
    o.writing.overwrite = c.policy;
    // The prompt holds only a pointer to this stream, so the stream has to outlive the call of
    // runTag.
    std::istringstream answers(c.answer != nullptr ? c.answer : "");
    o.writing.prompt = {c.answer != nullptr, &answers};
    std::ostringstream out, err;
    EXPECT_EQ(runTag(o, out, err), c.status) << err.str();
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), c.replaced ? "Wrote " + copy + "\n" : "");
    if (c.replaced) {
      EXPECT_NE(info(copy).find("  TITLE = New\n"), std::string::npos);
      // A replaced file keeps its permissions.
      EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_EQ(bytesOf(copy), old);
    }
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"copy.mp3", "song.mp3"}));
  }

  // A copy the module cannot make leaves the file it was to replace as it was. A version 2.2
  // tag cannot be kept.
  std::vector<uint8_t> v22 = {'I', 'D', '3', 2, 0, 0, 0,   0,   0,   11, 'T',
                              'T', '2', 0,   0, 5, 0, 'O', 'l', 'd', '!'};
  const std::vector<uint8_t> audio = bytesOf(source_);
  // The tag in front is complete: its header declares 11 bytes, which are the six bytes of the TT2
  // frame header and the five of its content, an encoding byte and "Old!".
  v22.insert(v22.end(), audio.begin(), audio.end());
  std::ofstream(file_, std::ios::binary)
      .write(reinterpret_cast<const char*>(v22.data()), static_cast<std::streamsize>(v22.size()));
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
  TagOptions failing = options(copy);
  failing.keep = true;
  failing.set = {"TITLE=New"};
  // With overwriting allowed, the failure can only come from making the copy, not from the check
  // for an existing output.
  failing.writing.overwrite = OverwritePolicy::kAlways;
  std::ostringstream out, err;
  EXPECT_EQ(runTag(failing, out, err), 1);
  EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("cannot be read and kept"), std::string::npos) << err.str();
  EXPECT_EQ(bytesOf(copy), old);
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"copy.mp3", "song.mp3"}));

  // The file itself under another name (a hard link) is refused as the file itself, even with -y.
  const std::string hard = (work_ / "hard.mp3").string();
  // A hard link has a path of its own but shares the inode, so comparing the two names would not
  // show that they are one file.
  ASSERT_EQ(::link(file_.c_str(), hard.c_str()), 0);
  TagOptions itself = options(hard);
  itself.writing.overwrite = OverwritePolicy::kAlways;
  std::ostringstream itselfOut, itselfErr;
  // Status 2 marks options the command does not accept; status 1, as above, marks work that was
  // tried and failed.
  EXPECT_EQ(runTag(itself, itselfOut, itselfErr), 2);
  EXPECT_NE(itselfErr.str().find("is the file itself"), std::string::npos) << itselfErr.str();
  EXPECT_EQ(bytesOf(file_), v22);
}

TEST_F(TagCommand, WrongOptionsWriteNothing) {
  const std::vector<uint8_t> before = bytesOf(file_);
  const std::string copy = (work_ / "copy.mp3").string();
  const std::string gif = (work_ / "cover.gif").string();
  std::ofstream(gif) << "GIF89a";
  struct Case {
    const char* name;
    TagOptions options;
    const char* reason;
  };
  std::vector<Case> cases;
  // Each case keeps its own copy of the options. All files the cases need are made before the loop
  // runs, so one listing at the end covers every case.
  auto add = [&](const char* name, TagOptions o, const char* reason) {
    cases.push_back({name, std::move(o), reason});
  };
  TagOptions both = options(copy);
  both.inPlace = true;
  add("both -o and --in-place", both, "either -o OUT or --in-place");
  add("neither", options(), "either -o OUT or --in-place");
  TagOptions unknown = options(copy);
  unknown.set = {"FOO=1"};
  add("unknown field", unknown, "unknown tag name 'FOO'");
  TagOptions noValue = options(copy);
  noValue.set = {"TITLE"};
  add("no value", noValue, "--set takes NAME=VALUE");
  TagOptions unknownClear = options(copy);
  unknownClear.clear = {"titel"};
  add("unknown field to clear", unknownClear, "unknown tag name 'titel'");
  TagOptions unwritten = options(copy);
  unwritten.set = {"ID3:ZZZZ=x"};
  add("a frame that would not be written", unwritten, "'ID3:ZZZZ' is no ID3v2 frame");
  TagOptions otherFormat = options(copy);
  otherFormat.set = {"VORBIS:TITLE=x"};
  add("a key of another format", otherFormat, "'VORBIS:TITLE' is not written to MPEG files");
  TagOptions picture = options(copy);
  picture.picture = gif;
  add("picture of another type", picture, "not a JPEG or PNG image");
  TagOptions named = options(copy);
  named.picture = (work_ / "not a picture.jpg").string();
  // The name says JPEG and the bytes do not; the expected refusal shows that the content decides.
  std::ofstream(named.picture) << "plain text named like a picture";
  add("other bytes named .jpg", named, "not a JPEG or PNG image");
  TagOptions missing = options(copy);
  missing.picture = (work_ / "missing.png").string();
  add("missing picture", missing, "No such file");
  TagOptions itself = options(file_);
  add("the file itself", itself, "use --in-place");
  add("standard output", options("-"), "standard output (-o -) cannot take the copy");
  TagOptions nothing = options();
  nothing.inPlace = true;
  add("nothing to change in place", nothing, "nothing to change");
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(runTag(c.options, out, err), 2) << c.name;
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << c.name << ": " << err.str();
  }
  // The two picture files are the test's own. What matters is that copy.mp3 is absent and no
  // temporary file was added.
  EXPECT_EQ(namesIn(work_),
            (std::vector<std::string>{"cover.gif", "not a picture.jpg", "song.mp3"}));
  EXPECT_EQ(bytesOf(file_), before);
}

TEST_F(TagCommand, AFailedCopyLeavesTheFileAsItWas) {
  // A version 2.2 tag cannot be kept: the module refuses, and nothing changes.
  std::vector<uint8_t> bytes = {'I', 'D', '3', 2, 0, 0, 0,   0,   0,   11, 'T',
                                'T', '2', 0,   0, 5, 0, 'O', 'l', 'd', '!'};
  const std::vector<uint8_t> audio = bytesOf(source_);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  std::ofstream(file_, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  TagOptions o = options();
  o.inPlace = true;
  o.keep = true;
  o.set = {"TITLE=New"};
  EXPECT_EQ(runTag(o, out_, err_), 1);
  EXPECT_NE(err_.str().find("cannot be read and kept"), std::string::npos) << err_.str();
  EXPECT_EQ(bytesOf(file_), bytes);
  EXPECT_EQ(namesIn(work_), std::vector<std::string>{"song.mp3"});
  // With --replace-all the tag is made anew.
  o.keep = false;
  // The old tag need not be understood when nothing of it is kept, so the same edit now succeeds.
  // err_ still holds the first refusal, so the checks are on the status and the resulting field.
  o.replaceAll = true;
  EXPECT_EQ(runTag(o, out_, err_), 0) << err_.str();
  EXPECT_NE(info(file_).find("  TITLE = New\n"), std::string::npos);
}

TEST_F(TagCommand, MarkersAndInfo) {
  MarkersOptions m;
  m.module = modulePath();
  m.file = file_;
  ASSERT_EQ(runMarkers(m, out_, err_), 0) << err_.str();
  EXPECT_EQ(out_.str(), "No markers\n");

  // The info of the untouched file: the bitrate as the module computes it, and the fields.
  const std::string text = info(file_);
  EXPECT_NE(text.find(" kbps average"), std::string::npos) << text;
  EXPECT_NE(text.find("Fields:\n  TITLE = Old title\n  COMMENT = Old comment\n"), std::string::npos)
      << text;

  // Everything above has been checked by now; the skip leaves out only the part that needs a file
  // with markers.
  if (!morbex::test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  bool ok = false;
  morbex::test::runCapture(morbex::test::debianPython() + " " + quote(morbex::test::peerScript()) +
                               " write-id3 " + quote(file_) + " 4",
                           &ok);
  // If the peer tool failed, the file might have no markers, and the listing below would mislead
  // about the cause.
  ASSERT_TRUE(ok);
  std::ostringstream out, err;
  // out_ already holds "No markers", so the exact comparison needs fresh streams.
  ASSERT_EQ(runMarkers(m, out, err), 0) << err.str();
  // Markers and chapters share one numbering in order of time, and a marker leaves the end column
  // blank. The audio lasts one second, yet the entry at five seconds is listed: times are not cut
  // to the length of the file.
  EXPECT_EQ(out.str(),
            "0  0:00:00.000               marker   intro start\n"
            "1  0:00:00.000  0:00:01.000  chapter  Intro\n"
            "2  0:00:01.000  0:00:02.500  chapter  Verse \xC3\xA9\n"
            "3  0:00:05.000               marker   verse start\n");
}

}  // namespace
}  // namespace morbex::host
