// morbex-host peaks with the built module on a tone-burst file made here: the picture is dark
// where the bursts are and blank in the silences, from the peak file for the whole file and
// through the high-resolution path when zoomed; the values, the build when the peak file is
// missing, the discard, and the refused options.
#include "commands/peaks_command.h"
#include "cli/peak_picture.h"

#include "runtime/file_names.h"

#include <test_paths.h>

#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Fontconfig, which cairo's text drawing starts, keeps allocations for the life of the process
// that the leak checker cannot reach; they are the library's, not the command's.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

constexpr int kRate = 44100;
constexpr double kBurstSeconds = 0.5;  // a burst, then as long a silence
constexpr int kSeconds = 6;

// The darkest pixel (0 black, 255 white) of column x between rows top and bottom.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  int darkest(int x, int top, int bottom) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    int darkest = 255;
    for (int y = top; y < bottom; ++y) {
      uint32_t pixel;
      std::memcpy(&pixel, data + static_cast<ptrdiff_t>(y) * stride + x * 4, 4);
      const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      darkest = std::min(darkest, (r * 3 + g * 6 + b) / 10);
    }
    return darkest;
  }

 private:
  cairo_surface_t* surface_;
};

class PeaksCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("morbex_peaks_command_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string wav = (dir_ / "bursts.wav").string();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<double> s(static_cast<size_t>(kRate) * kSeconds * 2, 0.0);
    for (size_t i = 0; i < s.size() / 2; ++i) {
      const double t = static_cast<double>(i) / kRate;
      if (std::fmod(t, 2 * kBurstSeconds) >= kBurstSeconds) continue;
      s[i * 2] = 0.8 * std::sin(2 * M_PI * 1000.0 * t);
      s[i * 2 + 1] = 0.5 * std::sin(2 * M_PI * 1500.0 * t);
    }
    sf_writef_double(f, s.data(), static_cast<sf_count_t>(s.size() / 2));
    sf_close(f);
    mp3_ = (dir_ / "bursts.mp3").string();
    const std::string command = "lame --quiet -b 128 '" + wav + "' '" + mp3_ + "' 2>/dev/null";
    haveMp3_ = std::system(command.c_str()) == 0 && fs::exists(mp3_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
    if (!haveMp3_) GTEST_SKIP() << "lame not available";
  }

  PeaksOptions options(const std::string& png) const {
    PeaksOptions o;
    o.module = modulePath();
    o.file = mp3_;
    o.output = (dir_ / png).string();
    o.width = 600;
    o.height = 200;
    return o;
  }
  // Every lane: columns well inside a burst hold dark pixels, columns well inside a silence
  // none (the light zero line aside).
  static void expectBurstsDark(const std::string& png, double start, double duration) {
    Picture picture(png);
    ASSERT_TRUE(picture.ok()) << png;
    const double lane = (picture.height() - kTimeAxisHeight) / 2.0;
    int dark = 0, blank = 0;
    for (int x = 0; x < picture.width(); ++x) {
      const double t = start + (x + 0.5) * duration / picture.width();
      const double phase = std::fmod(t, 2 * kBurstSeconds);
      const bool inBurst = phase > 0.06 && phase < kBurstSeconds - 0.06;
      const bool inSilence = phase > kBurstSeconds + 0.06 && phase < 2 * kBurstSeconds - 0.06;
      for (int ch = 0; ch < 2; ++ch) {
        const int darkest = picture.darkest(x, static_cast<int>(ch * lane) + 2,
                                            static_cast<int>((ch + 1) * lane) - 2);
        if (inBurst) {
          EXPECT_LT(darkest, 100) << "column " << x << " channel " << ch << " at " << t << " s";
          ++dark;
        }
        if (inSilence) {
          EXPECT_GT(darkest, 200) << "column " << x << " channel " << ch << " at " << t << " s";
          ++blank;
        }
      }
    }
    EXPECT_GT(dark, 0);
    if (duration > 1) {
      EXPECT_GT(blank, 0);
    }
  }

  static fs::path dir_;
  static std::string mp3_;
  static bool haveMp3_;
};

fs::path PeaksCommand::dir_;
std::string PeaksCommand::mp3_;
bool PeaksCommand::haveMp3_ = false;

TEST_F(PeaksCommand, TheWholeFileFromThePeakFileAndAZoomDecoded) {
  const std::string peakFile = mp3_ + kPeakFileExtension;
  fs::remove(peakFile);
  PeaksOptions whole = options("whole.png");
  whole.values = (dir_ / "whole.tsv").string();
  std::ostringstream out, err;
  ASSERT_EQ(runPeaks(whole, out, err), 0) << err.str();
  // The peak file was missing: the module built it first.
  EXPECT_NE(out.str().find("Built the peak file " + peakFile), std::string::npos) << out.str();
  EXPECT_TRUE(fs::exists(peakFile));
  EXPECT_NE(out.str().find("600 peaks of 2 channels"), std::string::npos) << out.str();
  expectBurstsDark(whole.output, 0.0, kSeconds);

  // The values: a header, then time, channel, min and max of every peak.
  std::ifstream values(whole.values);
  std::string line;
  std::getline(values, line);
  EXPECT_EQ(line, "time\tchannel\tmin\tmax");
  int rows = 0;
  double time, lo, hi;
  int channel;
  while (values >> time >> channel >> lo >> hi) {
    EXPECT_NEAR(time, (rows / 2) / 100.0, 1e-9);
    EXPECT_EQ(channel, rows % 2 + 1);
    EXPECT_LE(lo, hi);
    EXPECT_LE(hi, channel == 1 ? 0.85 : 0.55);
    ++rows;
  }
  EXPECT_EQ(rows, 1200);

  // Zoomed to 3000 peaks per second, finer than the peak file's 689: the module decodes.
  std::ostringstream zoomOut, zoomErr;
  PeaksOptions zoom = options("zoom.png");
  zoom.start = TimeArgument{1.9, 0, false};
  zoom.duration = TimeArgument{0.2, 0, false};
  ASSERT_EQ(runPeaks(zoom, zoomOut, zoomErr), 0) << zoomErr.str();
  EXPECT_EQ(zoomOut.str().find("Built"), std::string::npos) << zoomOut.str();
  EXPECT_NE(zoomOut.str().find("3000 peaks per second"), std::string::npos) << zoomOut.str();
  expectBurstsDark(zoom.output, 1.9, 0.2);
}

TEST_F(PeaksCommand, DiscardDeletesThePeakFile) {
  const std::string peakFile = mp3_ + kPeakFileExtension;
  PeaksOptions build = options("build.png");
  build.width = 100;
  std::ostringstream out, err;
  ASSERT_EQ(runPeaks(build, out, err), 0) << err.str();
  ASSERT_TRUE(fs::exists(peakFile));

  PeaksOptions discard;
  discard.module = modulePath();
  discard.file = mp3_;
  discard.discard = true;
  std::ostringstream discardOut, discardErr;
  ASSERT_EQ(runPeaks(discard, discardOut, discardErr), 0) << discardErr.str();
  EXPECT_FALSE(fs::exists(peakFile));
  EXPECT_NE(discardOut.str().find("Deleted " + peakFile), std::string::npos) << discardOut.str();
  std::ostringstream againOut, againErr;
  ASSERT_EQ(runPeaks(discard, againOut, againErr), 0);
  EXPECT_NE(againOut.str().find("No peak file"), std::string::npos) << againOut.str();
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The picture and the values are decided before any work: an existing one is refused without
// -y (and then neither is written), skipped with -n, replaced with -y; the input is never
// written over; no temporary file stays.
TEST_F(PeaksCommand, OutputsAreReplacedOnlyWhenAllowed) {
  const fs::path folder = dir_ / "safe";
  fs::create_directories(folder);
  PeaksOptions o = options("safe/wave.png");
  o.width = 100;
  o.values = (folder / "wave.tsv").string();
  std::ofstream(o.output) << "old picture";

  std::ostringstream out, err;
  EXPECT_EQ(runPeaks(o, out, err), 1);
  EXPECT_NE(err.str().find("-y overwrites it, -n skips it"), std::string::npos) << err.str();
  EXPECT_EQ(contentsOf(o.output), "old picture");
  EXPECT_FALSE(fs::exists(o.values));

  o.writing.overwrite = OverwritePolicy::kNever;
  std::ostringstream skipOut, skipErr;
  ASSERT_EQ(runPeaks(o, skipOut, skipErr), 0) << skipErr.str();
  EXPECT_NE(skipErr.str().find("not overwritten (-n)"), std::string::npos) << skipErr.str();
  EXPECT_EQ(contentsOf(o.output), "old picture");
  EXPECT_NE(skipOut.str().find("Wrote " + o.values + ": 100 peaks"), std::string::npos)
      << skipOut.str();
  EXPECT_EQ(skipOut.str().find("Wrote " + o.output), std::string::npos) << skipOut.str();
  EXPECT_EQ(contentsOf(o.values).rfind("time\tchannel\tmin\tmax\n", 0), 0u);

  // Both exist now: -n leaves both, and does no work.
  std::ostringstream noneOut, noneErr;
  EXPECT_EQ(runPeaks(o, noneOut, noneErr), 0);
  EXPECT_EQ(noneOut.str(), "");

  o.writing.overwrite = OverwritePolicy::kAlways;
  o.writing.quiet = true;
  std::ofstream(o.values) << "old values";
  std::ostringstream yesOut, yesErr;
  ASSERT_EQ(runPeaks(o, yesOut, yesErr), 0) << yesErr.str();
  EXPECT_EQ(yesOut.str() + yesErr.str(), "");  // -q
  EXPECT_TRUE(Picture(o.output).ok());
  EXPECT_EQ(contentsOf(o.values).rfind("time\tchannel\tmin\tmax\n", 0), 0u);

  // The input under its name or through a link, even with -y; standard output is no file here.
  const std::string before = contentsOf(mp3_);
  fs::create_symlink(mp3_, folder / "link.png");
  for (const std::string& input : {mp3_, (folder / "link.png").string()}) {
    for (const bool asValues : {false, true}) {
      PeaksOptions itself = o;
      (asValues ? itself.values : itself.output) = input;
      std::ostringstream itselfOut, itselfErr;
      EXPECT_EQ(runPeaks(itself, itselfOut, itselfErr), 1) << input;
      EXPECT_NE(itselfErr.str().find("is the input file"), std::string::npos) << itselfErr.str();
    }
  }
  EXPECT_EQ(contentsOf(mp3_), before);
  PeaksOptions toStandardOutput = o;
  toStandardOutput.output = "-";
  std::ostringstream pipeOut, pipeErr;
  EXPECT_EQ(runPeaks(toStandardOutput, pipeOut, pipeErr), 2);
  PeaksOptions twice = o;
  twice.values = twice.output;
  EXPECT_EQ(runPeaks(twice, pipeOut, pipeErr), 2);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.png", "wave.png", "wave.tsv"}));
}

TEST_F(PeaksCommand, RefusedOptions) {
  struct Case {
    const char* what;
    void (*change)(PeaksOptions&);
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no output", [](PeaksOptions& o) { o.output.clear(); }, 2, "needs -o"},
      {"too narrow", [](PeaksOptions& o) { o.width = 2; }, 2, "--width"},
      {"too low", [](PeaksOptions& o) { o.height = 10; }, 2, "--height"},
      {"negative start", [](PeaksOptions& o) { o.start = TimeArgument{-1, 0, false}; }, 2, "--start"},
      {"no duration", [](PeaksOptions& o) { o.duration = TimeArgument{0.0, 0, false}; }, 2, "--duration"},
      {"past the end", [](PeaksOptions& o) { o.start = TimeArgument{60, 0, false}; }, 1, "beyond the end"},
      {"not audio", [](PeaksOptions& o) { o.file += ".missing"; }, 1, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeaksOptions o = options("refused.png");
    c.change(o);
    std::ostringstream out, err;
    EXPECT_EQ(runPeaks(o, out, err), c.status);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(o.output));
  }
}

}  // namespace
}  // namespace morbex::host
