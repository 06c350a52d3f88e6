// The windowing layer on its headless back end: what a dialog procedure is sent and when, what
// the user's actions may reach, and what stale handles and odd arguments get.

#include <morbex/windowing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kButton = 10;
constexpr int kBox = 11;
constexpr int kList = 12;
constexpr int kLabel = 13;

// The order counts: the label is child 0, the control whose handle comes with MW_INITDIALOG.
// Positions and sizes are in dialog units, not pixels. Both templates below share this table and
// give its length, 4, themselves, so a control added here needs that number changed in both.
const MwControlTemplate kControls[] = {
    {kLabel, MW_KIND_STATIC, 0, "Label", 4, 4, 40, 8},
    {kList, MW_KIND_DROPDOWN_LIST, 0, "", 4, 16, 60, 13},
    {kBox, MW_KIND_CHECKBOX, MW_STYLE_AUTOCHECK, "Box", 4, 32, 60, 10},
    {kButton, MW_KIND_DEFAULT_BUTTON, 0, "OK", 4, 46, 40, 14},
};
const MwDialogTemplate kModal = {1, "Modal", MW_DS_MODALFRAME | MW_DS_CAPTION | MW_DS_SYSMENU, 100,
                                 64, "MS Shell Dlg", 8, kControls, 4};
// The same controls as kModal in a child template, which needs a parent and is refused by the
// modal call.
const MwDialogTemplate kChild = {2, "", MW_DS_CHILD, 100, 64, "MS Shell Dlg", 8, kControls, 4};

struct Message {
  unsigned message;
  uintptr_t wParam;
  intptr_t lParam;
  // Compares all three fields, so an expected message has to name its lParam as well.
  bool operator==(const Message&) const = default;
};

struct Log {
  std::vector<Message> messages;
  // What the procedure found of its controls while it was being destroyed.
  int labelTextAtDestroy = -2;
  // When false, the procedure ignores the button and the cancel, and the dialog has no way of its
  // own to end.
  bool endOnCommand = true;
  bool destroySelfOnCommand = false;
};
// The procedure reads this without a null check. It is valid from SetUp to TearDown, so a test has
// to destroy its windows before it finishes.
Log* gLog = nullptr;

// Logs each message before acting on it, so the log keeps the order of arrival even when the
// action sends further messages, as destroying the window does.
intptr_t loggingProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  gLog->messages.push_back({message, wParam, lParam});
  // Asks for the label's length while the dialog is going down: 5 when the label still exists, -1
  // when its handle is already refused, and the initial -2 when MW_DESTROY never came.
  if (message == MW_DESTROY) {
    gLog->labelTextAtDestroy = mwGetWindowText(mwGetDlgItem(window, kLabel), nullptr, 0);
  }
  if (message == MW_COMMAND && MW_LOWORD(wParam) == kButton) {
    // Destroying comes before ending, so with both switches on mwEndDialog is called on a window
    // that is already gone.
    if (gLog->destroySelfOnCommand) mwDestroyWindow(window);
    if (gLog->endOnCommand) mwEndDialog(window, 42);
  }
  if (message == MW_COMMAND && MW_LOWORD(wParam) == MW_IDCANCEL && gLog->endOnCommand) {
    mwEndDialog(window, 7);
  }
  return 0;
}

class WindowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log_;
    ASSERT_EQ(mwSelectBackend(MW_BACKEND_HEADLESS), 1);
    EXPECT_EQ(mwCurrentBackend(), MW_BACKEND_HEADLESS);
  }
  void TearDown() override {
    mwSetShownHook(nullptr, nullptr);
    gLog = nullptr;
  }
  // Runs kModal to its end with action as the user and returns the dialog's result. The hook takes
  // a function pointer and a void pointer, so the action travels by address; it lives in this
  // call, and the hook is removed before returning. The 1234 should come back as the lParam of
  // MW_INITDIALOG.
  template <typename Action>
  intptr_t runModal(Action action) {
    struct Hook {
      static void call(void* window, void* self) { (*static_cast<Action*>(self))(window); }
    };
    mwSetShownHook(&Hook::call, &action);
    const intptr_t result = mwDialogBoxIndirectParam(nullptr, &kModal, nullptr, &loggingProc, 1234);
    mwSetShownHook(nullptr, nullptr);
    return result;
  }
  Log log_;
};

TEST_F(WindowingTest, AModalDialogIsInitialisedDrivenAndDestroyedInOrder) {
  void* seen = nullptr;
  void* box = nullptr;
  const intptr_t result = runModal([&](void* dialog) {
    seen = dialog;
    box = mwGetDlgItem(dialog, kBox);
    void* list = mwGetDlgItem(dialog, kList);
    EXPECT_EQ(mwListAddString(list, "a"), 0);
    EXPECT_EQ(mwListAddString(list, "b"), 1);
    EXPECT_EQ(mwListSetCurSel(list, 1), 1);  // from code: no notification
    // The same change made by the user does notify, so the log gets one MW_CBN_SELCHANGE and not
    // two.
    EXPECT_EQ(mwUserSelect(list, 0), 1);
    EXPECT_EQ(mwListGetCurSel(list), 0);
    EXPECT_EQ(mwUserClick(box), 1);
    EXPECT_EQ(mwGetCheck(box), 1);
    EXPECT_EQ(mwUserClick(mwGetDlgItem(dialog, kButton)), 1);
  });
  EXPECT_EQ(result, 42);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(mwIsWindow(seen));
  EXPECT_FALSE(mwIsWindow(box));
  // The first entry is there for the count: its handle is asked of a dialog that no longer exists,
  // so message 0 is checked by hand and the loop starts at 1. The zeros given as lParam aren't
  // compared either.
  const std::vector<Message> expected = {
      {MW_INITDIALOG, reinterpret_cast<uintptr_t>(mwGetChild(seen, 0)), 1234},
      {MW_COMMAND, MW_MAKEWPARAM(kList, MW_CBN_SELCHANGE), 0},
      {MW_COMMAND, MW_MAKEWPARAM(kBox, MW_BN_CLICKED), 0},
      {MW_COMMAND, MW_MAKEWPARAM(kButton, MW_BN_CLICKED), 0},
      {MW_DESTROY, 0, 0},
  };
  // Must stop the test on a wrong count, since the lines below index both lists.
  ASSERT_EQ(log_.messages.size(), expected.size());
  EXPECT_EQ(log_.messages[0].message, MW_INITDIALOG);
  EXPECT_EQ(log_.messages[0].lParam, 1234);
  EXPECT_NE(log_.messages[0].wParam, 0u);  // the first control, gone by now
  for (size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(log_.messages[i].message, expected[i].message) << i;
    EXPECT_EQ(log_.messages[i].wParam, expected[i].wParam) << i;
  }
  EXPECT_NE(log_.messages[2].lParam, 0) << "a command carries its control";
  EXPECT_EQ(log_.labelTextAtDestroy, 5) << "controls still there at the dialog's destruction";
}

TEST_F(WindowingTest, NobodyToAnswerCancelsOrFails) {
  // An action that does nothing leaves the dialog open, so the headless back end cancels it and
  // the procedure answers MW_IDCANCEL with 7.
  EXPECT_EQ(runModal([](void*) {}), 7);  // cancelled: the procedure ends it with 7
  log_.messages.clear();
  log_.endOnCommand = false;
  EXPECT_EQ(runModal([](void*) {}), -1);  // a dialog that will not end is ended with -1
  // Being ended from outside doesn't skip the destruction message.
  EXPECT_EQ(log_.messages.back().message, MW_DESTROY);
}

TEST_F(WindowingTest, TheUserCannotReachDisabledOrHiddenControls) {
  runModal([&](void* dialog) {
    void* box = mwGetDlgItem(dialog, kBox);
    void* list = mwGetDlgItem(dialog, kList);
    mwListAddString(list, "only");
    mwEnableWindow(box, 0);
    EXPECT_EQ(mwUserClick(box), 0);
    EXPECT_EQ(mwGetCheck(box), 0);
    // Enabled again before it is hidden, so the next refusal can only come from its being hidden.
    mwEnableWindow(box, 1);
    mwShowWindow(box, 0);
    EXPECT_EQ(mwUserClick(box), 0);
    EXPECT_FALSE(mwIsWindowVisible(box));
    // The list has one entry, so index 1 is the first one past its end.
    EXPECT_EQ(mwUserSelect(list, 1), 0) << "out of range";
    EXPECT_EQ(mwUserClick(list), 0) << "not a button";
    EXPECT_EQ(mwUserSelect(box, 0), 0) << "not a list";
  });
  // The cancel that closes the dialog is the one command allowed in the log. A refused action must
  // not reach the procedure.
  for (const Message& m : log_.messages) {
    EXPECT_FALSE(m.message == MW_COMMAND && MW_LOWORD(m.wParam) != MW_IDCANCEL) << m.wParam;
  }
}

TEST_F(WindowingTest, ChildDialogsLiveInTheirFrameAndGoWithIt) {
  EXPECT_EQ(mwCreateDialogIndirectParam(nullptr, &kChild, nullptr, &loggingProc, 0), nullptr)
      << "a child needs a parent";
  void* frame = mwCreateFrameWindow("Frame", 120, 80);
  ASSERT_NE(frame, nullptr);
  void* child = mwCreateDialogIndirectParam(nullptr, &kChild, frame, &loggingProc, 99);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(mwGetParent(child), frame);
  EXPECT_EQ(mwGetChild(frame, 0), child);
  EXPECT_EQ(mwMoveWindow(child, 7, 8), 1);
  MwRect rect{};
  ASSERT_EQ(mwGetWindowRect(child, &rect), 1);
  // Window rectangles stay in dialog units: the place just set and the template's width of 100.
  EXPECT_EQ(rect.x, 7);
  EXPECT_EQ(rect.cx, 100);
  MwViewInfo view{};
  ASSERT_EQ(mwGetViewInfo(mwGetDlgItem(child, kBox), &view), 1);
  // The box is at 4 in the dialog and the dialog at 7 in the frame, so view positions count from
  // the frame: 11 * 6 = 66, and 66 / 4 = 16 in whole numbers.
  EXPECT_EQ(view.x, (7 + 4) * 6 / 4);  // dialog units of the 8-point font, in pixels
  EXPECT_EQ(mwRunFrame(frame), 1);      // headless: shown, then closed
  EXPECT_TRUE(mwIsWindow(child)) << "closing the frame leaves its destruction to the host";
  EXPECT_EQ(mwDestroyWindow(frame), 1);
  EXPECT_FALSE(mwIsWindow(child));
  // Moving the child and running the frame send its procedure nothing; initialisation and
  // destruction are the two messages.
  ASSERT_EQ(log_.messages.size(), 2u);
  // The wParam is copied from the message itself, so this tests the message number and the 99
  // handed over at creation.
  EXPECT_EQ(log_.messages[0], (Message{MW_INITDIALOG, log_.messages[0].wParam, 99}));
  EXPECT_EQ(log_.messages[1].message, MW_DESTROY);
}

TEST_F(WindowingTest, ADialogThatDestroysItselfInACommandIsGoneSafely) {
  // endOnCommand stays true, so the procedure still calls mwEndDialog with 42 after destroying the
  // window. The result of -1 below shows that this late call has no effect.
  log_.destroySelfOnCommand = true;
  const intptr_t result = runModal([](void* dialog) {
    EXPECT_EQ(mwUserClick(mwGetDlgItem(dialog, kButton)), 1);
    EXPECT_FALSE(mwIsWindow(dialog));
  });
  EXPECT_EQ(result, -1);
  int destroys = 0;
  for (const Message& m : log_.messages) destroys += m.message == MW_DESTROY ? 1 : 0;
  // The modal call must notice that the window is gone and not send a second MW_DESTROY on its way
  // out.
  EXPECT_EQ(destroys, 1);
}

TEST_F(WindowingTest, TextsListsDataAndPropertiesOfAWindow) {
  void* frame = mwCreateFrameWindow("F", 120, 80);
  void* child = mwCreateDialogIndirectParam(nullptr, &kChild, frame, &loggingProc, 0);
  void* label = mwGetDlgItem(child, kLabel);
  void* list = mwGetDlgItem(child, kList);
  EXPECT_EQ(mwSetDlgItemText(child, kLabel, "Grüße"), 1);
  char text[5];
  // Lengths are in bytes of UTF-8: G, r and e take one each, ü and ß two, 7 in all. Five bytes of
  // room hold four and the terminator, which is exactly "Grü". The return value is the full
  // length, not what was copied, so a caller can tell that the text was cut.
  EXPECT_EQ(mwGetWindowText(label, text, sizeof text), 7);
  EXPECT_STREQ(text, "Grü") << "cut before the character that does not fit";
  // With no buffer the call just gives the length, which is how windowText finds the size it
  // needs.
  EXPECT_EQ(mwGetWindowText(label, nullptr, 0), 7);
  mwListAddString(list, "x");
  EXPECT_EQ(mwListSetCurSel(list, 0), 0);
  EXPECT_EQ(mwListSetCurSel(list, 5), -1);
  EXPECT_EQ(mwListGetCurSel(list), -1) << "an index out of range clears the selection";
  EXPECT_EQ(mwListGetText(list, 1, text, sizeof text), -1);
  EXPECT_EQ(mwListResetContent(list), 1);
  EXPECT_EQ(mwListGetCount(list), 0);
  EXPECT_EQ(mwSetWindowUserData(child, 5), 0);
  // Setting the user data returns the value it replaces: 0 on a new window, then 5.
  EXPECT_EQ(mwSetWindowUserData(child, 6), 5);
  EXPECT_EQ(mwGetWindowUserData(child), 6);
  int value = 0;
  EXPECT_EQ(mwSetProp(child, "Name", &value), 1);
  EXPECT_EQ(mwGetProp(child, "Name"), &value);
  // Property names are case-sensitive.
  EXPECT_EQ(mwGetProp(child, "name"), nullptr);
  EXPECT_EQ(mwRemoveProp(child, "Name"), &value);
  EXPECT_EQ(mwGetProp(child, "Name"), nullptr);
  EXPECT_EQ(mwGetDlgItem(child, 999), nullptr);
  mwDestroyWindow(frame);
}

TEST_F(WindowingTest, StaleAndForeignHandlesAreRefused) {
  // Destroyed at once to get a handle that was valid and no longer is. The loop tries it beside an
  // address that never was a window and null.
  void* frame = mwCreateFrameWindow("F", 120, 80);
  mwDestroyWindow(frame);
  int notAWindow = 0;
  // Starts non-empty, so the check below shows that a refused call still clears the caller's
  // buffer.
  char text[8] = "x";
  for (void* handle : {frame, static_cast<void*>(&notAWindow), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(mwIsWindow(handle), 0);
    EXPECT_EQ(mwSetWindowText(handle, "t"), 0);
    EXPECT_EQ(mwGetWindowText(handle, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(mwSendMessage(handle, MW_USER, 0, 0), 0);
    EXPECT_EQ(mwDestroyWindow(handle), 0);
    EXPECT_EQ(mwUserCancel(handle), 0);
    // A null parent is already covered by the child dialog test, so the foreign address takes its
    // place here.
    EXPECT_EQ(mwCreateDialogIndirectParam(nullptr, &kChild, handle == nullptr ? &notAWindow : handle,
                                          &loggingProc, 0),
              nullptr);
  }
  EXPECT_EQ(mwDialogBoxIndirectParam(nullptr, nullptr, nullptr, &loggingProc, 0), -1);
  EXPECT_EQ(mwDialogBoxIndirectParam(nullptr, &kChild, nullptr, &loggingProc, 0), -1)
      << "a child template is not a modal dialog";
  // None of the refused calls may have reached the procedure, not even with an initialisation
  // message.
  EXPECT_TRUE(log_.messages.empty());
}

}  // namespace
