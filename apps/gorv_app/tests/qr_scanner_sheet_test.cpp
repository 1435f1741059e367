// The QR scanner sheet with the scripted core, a fake file picker, a fake
// camera and the scripted screen-region picker: each source, the paste field,
// cancelling, and finishing exactly once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <string>

#include "screens/sheets.h"
#include "support/screen_fixture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/panels.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::errorReply;
using test::named;
using test::okReply;
using test::shown;
using test::spinUntil;
using test::Started;
using test::statusReply;

// Runs the real sheet in a window and drives it through its widgets, found by object name, while
// the camera, file picker, screen capture and core replies come from the inherited fixture. A test
// scripts those sources, calls open(), clicks, and then either reads the final result with
// outcome() or checks with stillOpen() and error() that the sheet refused and stayed. Scripted
// answers have to be in place before the click that uses them. The window and the running scan are
// replaced together, so widget pointers taken before an open() must not be used after it.
class QrScannerSheetTest : public test::ScreenFixture {
 public:
  void SetUp() override {
    ScreenFixture::SetUp();
    start(statusReply(true, true, "dev@example.com"));
  }
  // The window goes first and the event loop is flushed before the scan is dropped, so work posted
  // while the sheet is being destroyed still finds the scan object alive. The base teardown runs
  // last because these steps use what it set up.
  void TearDown() override {
    window.reset();
    test::flushEvents();
    scan.reset();
    ScreenFixture::TearDown();
  }

  // Can be called repeatedly in one test: it repeats the teardown order first, so each pass of a
  // case loop gets a new window and a new scan.
  void open(bool withCamera = true) {
    window.reset();
    test::flushEvents();
    scan.reset();
    showWindow();
    AppServices s = services();
    // Only the local copy of the services loses its camera, so a later open() in the same test has
    // it again.
    if (!withCamera) s.camera = nullptr;
    scan.emplace(showQrScannerSheet(window.get(), s, QStringLiteral("扫描 2FA 验证器二维码"),
                                    QStringLiteral("支持标准 otpauth://totp 与 Google Authenticator 批量导出码 otpauth-migration://")));
    test::flushEvents();
  }
  // What the sheet ended with (waits for the end).
  std::optional<QString> outcome() {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a timeout the failure is recorded and the result is still read.
    EXPECT_TRUE(spinUntil([&] { return scan->done(); }));
    return scan->result();
  }
  // Events are flushed first so that an end already queued is noticed. Both halves matter: the
  // scan must not have reported an end, and a sheet must still exist in the window.
  bool stillOpen() {
    test::flushEvents();
    return !scan->done() && window->findChild<BottomSheet*>() != nullptr;
  }

  QPushButton* button(const char* name) { return named<QPushButton>(window.get(), name); }
  QLineEdit* paste() { return named<QLineEdit>(window.get(), "qr_paste_field"); }
  // A hidden panel reads as an empty string whatever text it holds, so comparing with an empty
  // QString means that no message is visible.
  QString error() {
    auto* panel = named<NoticePanel>(window.get(), "qr_error");
    return shown(panel) ? panel->text() : QString();
  }
  // Idle means that the scan has ended or that the image button is enabled again. The fatal
  // assertion leaves only this function on a timeout; the calling test carries on.
  void waitIdle() {
    // The picture is decoded on the bridge's worker: the sheet may already
    // be gone, its buttons with it, a moment before the scan reports done.
    ASSERT_TRUE(spinUntil([&] {
      if (scan->done()) return true;
      // Looked up afresh on each poll. A null result means the button has gone, and the wait then
      // continues until the scan reports done.
      const auto* file = window->findChild<QPushButton*>(QStringLiteral("qr_image_btn"));
      return file != nullptr && file->isEnabled();
    }));
    test::flushEvents();
  }

  // The outer optional lets a test drop the scan and start another. The inner one is the sheet's
  // answer, where nullopt means it was closed without a choice.
  std::optional<Started<std::optional<QString>>> scan;
};

TEST_F(QrScannerSheetTest, PastedTextIsReturnedTrimmedAndBlankIsRefused) {
  open();
  // A null string and one of only spaces and a tab. Both go through the same open sheet, so the
  // second pass also shows that a refusal leaves it usable.
  for (const QString& blank : {QString(), QStringLiteral("  \t ")}) {
    paste()->setText(blank);
    button("qr_confirm_btn")->click();
    EXPECT_TRUE(stillOpen());
    EXPECT_EQ(error(), QStringLiteral("请先扫码、选图或粘贴链接"));
  }
  // The two leading spaces and the trailing space and newline must go, while the link itself comes
  // back unchanged.
  paste()->setText(QStringLiteral("  otpauth://totp/a?secret=JBSWY3DP \n"));
  button("qr_confirm_btn")->click();
  EXPECT_EQ(outcome(), QStringLiteral("otpauth://totp/a?secret=JBSWY3DP"));
}

TEST_F(QrScannerSheetTest, ClosingWithoutAChoiceGivesNothing) {
  struct Way {
    const char* name;
    std::function<void(QrScannerSheetTest&)> close;
  };
  const Way ways[] = {
      {"取消", [](QrScannerSheetTest& t) { t.button("qr_cancel_btn")->click(); }},
      {"close button", [](QrScannerSheetTest& t) { named<QAbstractButton>(t.window.get(), "qr_close_btn")->click(); }},
      {"Esc", [](QrScannerSheetTest& t) {
         // The key goes to the paste field, so Esc has to close the sheet even while the user is
         // typing there.
         QTest::keyClick(t.paste(), Qt::Key_Escape);
       }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    open();
    // Text is left in the field so that a nullopt outcome proves closing discards it instead of
    // returning it.
    paste()->setText(QStringLiteral("typed but not confirmed"));
    w.close(*this);
    EXPECT_EQ(outcome(), std::nullopt);
  }
}

TEST_F(QrScannerSheetTest, TheCameraFinishesWithTheFirstBarcodeThatHasText) {
  open();
  auto* toggle = button("qr_camera_btn");
  EXPECT_EQ(toggle->text(), QStringLiteral("打开摄像头扫码"));
  EXPECT_FALSE(shown(named<QWidget>(window.get(), "qr_camera_preview")));
  toggle->click();
  EXPECT_EQ(toggle->text(), QStringLiteral("关闭摄像头"));
  EXPECT_EQ(toggle->accessibleName(), QStringLiteral("关闭摄像头"));
  // Fatal, because the session is dereferenced below.
  ASSERT_NE(camera.session(), nullptr);
  EXPECT_TRUE(shown(named<QWidget>(window.get(), "fake_camera_preview")));

  // One barcode with no value and one of only spaces: neither counts as text.
  camera.session()->detect({std::nullopt, QStringLiteral("   ")});
  EXPECT_TRUE(stillOpen()) << "a detection without text goes on scanning";
  // The entry without a value is skipped, " second " is trimmed and wins, and "third" is ignored.
  camera.session()->detect({std::nullopt, QStringLiteral(" second "), QStringLiteral("third")});
  // Arrives after the finishing detection and must not replace its result.
  camera.session()->detect({QStringLiteral("later")});
  EXPECT_EQ(outcome(), QStringLiteral("second"));
  test::flushEvents();
  EXPECT_EQ(camera.liveSessions(), 0) << "the camera stops with the sheet";
  EXPECT_EQ(camera.starts(), 1);
}

TEST_F(QrScannerSheetTest, TurningTheCameraOffStopsIt) {
  open();
  button("qr_camera_btn")->click();
  ASSERT_NE(camera.session(), nullptr);
  button("qr_camera_btn")->click();
  EXPECT_EQ(camera.liveSessions(), 0);
  // The session's own preview widget must be gone, not just hidden, whereas the sheet's preview
  // area still exists and is merely not shown.
  EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("fake_camera_preview")), nullptr);
  EXPECT_FALSE(shown(named<QWidget>(window.get(), "qr_camera_preview")));
  EXPECT_EQ(button("qr_camera_btn")->text(), QStringLiteral("打开摄像头扫码"));
  EXPECT_TRUE(stillOpen());
}

TEST_F(QrScannerSheetTest, AScannerThatStartsNoSessionLeavesTheCameraOff) {
  struct NoSession final : CameraBarcodeScanner {
    std::unique_ptr<CameraScanSession> start(QWidget*) override { return nullptr; }
  } none;
  // Set up by hand because open() offers only the fixture's camera or none at all.
  showWindow();
  AppServices s = services();
  s.camera = &none;
  scan.emplace(showQrScannerSheet(window.get(), s, QStringLiteral("t"), QStringLiteral("s")));
  test::flushEvents();
  button("qr_camera_btn")->click();
  EXPECT_EQ(button("qr_camera_btn")->text(), QStringLiteral("打开摄像头扫码"));
  EXPECT_FALSE(shown(named<QWidget>(window.get(), "qr_camera_preview")));
  EXPECT_TRUE(stillOpen());
  // The sheet ends before the scanner goes out of scope.
  window.reset();
  test::flushEvents();
}

TEST_F(QrScannerSheetTest, WithoutACameraThePreviewSaysSo) {
  open(false);
  button("qr_camera_btn")->click();
  // With no scanner the preview area opens and explains itself; a scanner that returns no session
  // leaves it hidden.
  auto* box = named<QWidget>(window.get(), "qr_camera_preview");
  EXPECT_TRUE(shown(box));
  EXPECT_FALSE(box->findChildren<QWidget*>().isEmpty()) << "the no-camera state fills the preview area";
  EXPECT_TRUE(stillOpen());
}

TEST_F(QrScannerSheetTest, AnImageFileIsDecodedByTheCore) {
  struct Case {
    const char* name;
    std::optional<QString> picked;
    // Left empty when the panel is cancelled, since no picture reaches the core and no reply needs
    // scripting.
    std::optional<std::string> decoded;
    std::optional<QString> result;  // the sheet finishes with this
    QString error;
  };
  const Case cases[] = {
      {"several codes: the first", QStringLiteral("/pics/qr.png"), okReply({{"codes", {"first", "second"}}}),
       QStringLiteral("first"), {}},
      {"no codes: stays open, no message", QStringLiteral("/pics/qr.png"), okReply({{"codes", json::array()}}),
       std::nullopt, {}},
      {"the core's message", QStringLiteral("/pics/plain.png"), errorReply("未在图片中识别到有效二维码"), std::nullopt,
       QStringLiteral("未在图片中识别到有效二维码")},
      {"the panel cancelled", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picker keeps its calls across the cases, so the check is for one more than before.
    const qsizetype before = picker.calls().size();
    picker.queue(c.picked);
    if (c.decoded) reply("decode_qr_image", *c.decoded);
    open();
    button("qr_image_btn")->click();
    waitIdle();
    ASSERT_EQ(picker.calls().size(), before + 1);
    EXPECT_EQ(picker.calls().back().filterLabel, QStringLiteral("二维码图片"));
    EXPECT_EQ(picker.calls().back().extensions,
              (QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}));
    if (c.result) {
      EXPECT_EQ(outcome(), c.result);
      // The core receives the path of the picked file, not its contents.
      EXPECT_EQ(lastArgs("decode_qr_image"), (json{{"path", c.picked->toStdString()}}));
      continue;
    }
    EXPECT_TRUE(stillOpen());
    EXPECT_EQ(error(), c.error);
    EXPECT_TRUE(button("qr_image_btn")->isEnabled());
    EXPECT_TRUE(button("qr_confirm_btn")->isEnabled());
  }
}

TEST_F(QrScannerSheetTest, OneDecodeInFlightAndALateOneChangesNothing) {
  // Scripted although it must go unused: the test fails on the command being sent, not on a lack
  // of a reply.
  reply("decode_qr_image", okReply({{"codes", {"from the file"}}}));
  open();
  button("qr_image_btn")->click();
  // No choice was queued, so the picker stays pending and the busy state can be examined.
  ASSERT_TRUE(picker.waiting());
  EXPECT_FALSE(button("qr_image_btn")->isEnabled());
  EXPECT_FALSE(button("qr_screen_btn")->isEnabled());
  EXPECT_FALSE(button("qr_confirm_btn")->isEnabled());
  EXPECT_TRUE(button("qr_camera_btn")->isEnabled()) << "the camera toggle stays usable";

  // The camera finishes first; the file's answer arrives after the end.
  button("qr_camera_btn")->click();
  camera.session()->detect({QStringLiteral("from the camera")});
  EXPECT_EQ(outcome(), QStringLiteral("from the camera"));
  ASSERT_TRUE(picker.answer(QStringLiteral("/pics/qr.png")));
  test::flushEvents();
  const auto sent = commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "decode_qr_image"), 0) << "a sheet that has ended decodes nothing more";
}

TEST_F(QrScannerSheetTest, AScreenRegionIsDecodedOrSaysItWasCancelled) {
  struct Case {
    const char* name;
    bool captured;
    bool fail;
    std::optional<QString> result;
    QString error;
  };
  const Case cases[] = {
      {"a region with a code", true, false, QStringLiteral("from the screen"), {}},
      {"cancelled", false, false, std::nullopt, QStringLiteral("已取消屏幕框选或未检测到二维码")},
      {"capture refused", true, true, std::nullopt, QStringLiteral("screen capture refused")},
  };
  // The same reply serves every decode in the loop; of its two codes the first is expected.
  reply("decode_qr_image", okReply({{"codes", {"from the screen", "other"}}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Case two captures nothing and gets the sheet's own cancel message; case three sets fail as
    // well, and then the capture's error text is shown.
    capture->captured = c.captured;
    capture->fail = c.fail;
    open();
    paste()->setText(QStringLiteral("left alone"));
    button("qr_screen_btn")->click();
    waitIdle();
    if (c.result) {
      EXPECT_EQ(outcome(), c.result);
      continue;
    }
    EXPECT_TRUE(stillOpen());
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(paste()->text(), QStringLiteral("left alone"));
    // Still usable: a second attempt clears the message when it starts.
    capture->fail = false;
    // Both flags are put right, so the retry succeeds whichever one caused the first failure.
    capture->captured = true;
    button("qr_screen_btn")->click();
    EXPECT_EQ(outcome(), QStringLiteral("from the screen"));
  }
}

TEST_F(QrScannerSheetTest, ControlsAreNamedByTheirLabels) {
  open();
  EXPECT_EQ(test::accessibleName(paste()), QStringLiteral("或直接粘贴链接 / 密钥"));
  EXPECT_EQ(paste()->placeholderText(),
            QStringLiteral("otpauth://totp/... · otpauth-migration://... · holdmeresync://pair?..."));
  for (const char* name : {"qr_camera_btn", "qr_image_btn", "qr_screen_btn", "qr_cancel_btn", "qr_confirm_btn"}) {
    // The camera button changes its text when toggled, so its name is compared with the current
    // text, not with a fixed string.
    EXPECT_EQ(test::accessibleName(button(name)), button(name)->text()) << name;
  }
  EXPECT_EQ(test::accessibleName(named<QWidget>(window.get(), "qr_close_btn")), QStringLiteral("关闭"));
}

TEST_F(QrScannerSheetTest, ScreenshotsInBothThemes) {
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    // The theme is set before open() so that the widgets are built under it, and it lasts for one
    // pass of the loop.
    test::ThemeScope scope(theme);
    open(false);
    button("qr_camera_btn")->click();
    button("qr_confirm_btn")->click();  // shows the empty-field message
    test::flushEvents();
    // Only writing the picture is checked; nothing compares its pixels.
    EXPECT_TRUE(window->grab().save(test::screenshotDir() +
                                    QStringLiteral("/qr_scanner_sheet_%1.png").arg(test::themeSuffix(theme))));
  }
}

}  // namespace
}  // namespace gorv::app
