// The kit pieces the vault and authenticator pages are built from: chips and
// their wrapping layout, the awaited dialog and the QR painter.

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>

#include <ZXing/ReadBarcode.h>

#include "support/async.h"
#include "support/screenshots.h"
#include "widgets/chips.h"
#include "widgets/dialogs.h"
#include "widgets/qr_code.h"

namespace gorv::app {
namespace {

using test::Started;

// What a camera would read from the picture.
std::optional<std::string> decodeQr(const QImage& picture) {
  // One byte of grey per pixel is the layout that the Lum view below is told to expect. The
  // converted image has to stay in scope until the read is over, because the view points into its
  // pixels.
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  // QImage pads each row to a multiple of four bytes, so the stride goes along with the width: a
  // picture 201 pixels wide has rows of 204 bytes, and read without the stride every row would
  // slip by three.
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(grey.bytesPerLine()));
  const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
  if (!result.isValid()) return std::nullopt;
  return result.text();
}

// ---- chips -----------------------------------------------------------------------

TEST(VaultKitChips, EveryChoiceIsReportedAndSelectionIsSilentOtherwise) {
  ChipRow row({"全部", "网页登录", "SSH"}, ChipRow::Flow::Scroll);
  QSignalSpy chosen(&row, &ChipRow::chosen);
  EXPECT_EQ(row.currentIndex(), -1);

  // Setting the index from code checks the chip but must not emit chosen(), or a page that syncs
  // its chips would trigger its own reload.
  row.setCurrentIndex(0);
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_TRUE(row.chip(0)->isChecked());

  // Choosing the selected chip again is still a choice.
  row.chip(2)->click();
  row.chip(2)->click();
  // Stops here if a click went unreported, since at(1) below needs the second signal. Its first
  // argument is the index of the chip.
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen.at(1).at(0).toInt(), 2);
  EXPECT_TRUE(row.chip(2)->isChecked());
  EXPECT_FALSE(row.chip(0)->isChecked());

  // Index -1 takes the choice away again, back to the state a new row starts in.
  row.setCurrentIndex(-1);
  for (int i = 0; i < row.count(); ++i) EXPECT_FALSE(row.chip(i)->isChecked());
  EXPECT_EQ(row.chip(1)->accessibleName(), "网页登录");

  row.setChipsEnabled(false);
  // click() on a disabled button does nothing, so the count stays at the two earlier choices.
  row.chip(1)->click();
  EXPECT_EQ(chosen.count(), 2);
}

TEST(VaultKitChips, AWrappingRowKeepsEveryChipInsideItsWidth) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* row = new ChipRow({"网页登录", "API 密钥", ".env 配置", "SSH 密钥", "安全笔记"}, ChipRow::Flow::Wrap);
  layout->addWidget(row);
  // One host goes from wide to narrow, so the row has to wrap again after it was already laid out.
  for (const int width : {900, 260, 120}) {
    host.resize(width, 400);
    host.show();
    QCoreApplication::processEvents();
    int lines = 0;
    int lastTop = -1;
    for (int i = 0; i < row->count(); ++i) {
      const QRect g = row->chip(i)->geometry();
      // QRect::right() is the last pixel inside the rectangle, so a chip that ends flush with a
      // 260-pixel row has right() 259.
      EXPECT_LE(g.right(), row->width() - 1) << width;
      EXPECT_LE(g.bottom(), row->height() - 1) << width;
      // Chips come in reading order, so a new top edge means a new line. Starting from -1 makes
      // the first chip, at top 0, count as line one.
      if (g.top() != lastTop) ++lines, lastTop = g.top();
      for (int j = 0; j < i; ++j) EXPECT_FALSE(g.intersects(row->chip(j)->geometry())) << width;
    }
    EXPECT_EQ(lines > 1, width < 500) << width;
  }
}

// ---- the awaited dialog ----------------------------------------------------------------

TEST(VaultKitDialog, AnswersTheChosenActionOrNothing) {
  QWidget host;
  host.show();

  {  // An action that closes answers its value; one that keeps the dialog open runs.
    auto* dialog = new ActionDialog(&host, "删除加密条目？");
    dialog->setMessage("确定删除吗？");
    int kept = 0;
    QPushButton* copy = dialog->addAction("复制链接", ActionDialog::Style::Text, [&] { ++kept; });
    dialog->addAction("取消", ActionDialog::Style::Outlined, 0);
    QPushButton* yes = dialog->addAction("删除", ActionDialog::Style::Destructive, 1);
    QPointer<ActionDialog> watch(dialog);
    // The dialog is awaited in the background, so the test can go on clicking while run() is still
    // pending.
    Started<std::optional<int>> answer(dialog->run());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    copy->click();
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(answer.done());
    yes->click();
    EXPECT_EQ(answer.result(), std::optional<int>(1));
    // The dialog deletes itself through a deferred delete. No event loop runs between these
    // statements, so the delete is delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
  }
  {  // Esc dismisses without an answer.
    auto* dialog = new ActionDialog(&host, "t");
    dialog->addAction("删除", ActionDialog::Style::Filled, 1);
    Started<std::optional<int>> answer(dialog->run());
    QCoreApplication::processEvents();
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(answer.result(), std::nullopt);
  }
  {  // A dialog destroyed with its screen still ends the wait.
    auto screen = std::make_unique<QWidget>(&host);
    auto* dialog = new ActionDialog(screen.get(), "t");
    dialog->addAction("删除", ActionDialog::Style::Filled, 1);
    Started<std::optional<int>> answer(dialog->run());
    // The dialog is a child of the screen and dies with it while run() is pending; the wait must
    // end with no answer instead of hanging.
    screen.reset();
    EXPECT_EQ(answer.result(), std::nullopt);
  }
  {  // The confirmation helper answers true for the confirming action only.
    for (const bool confirm : {true, false}) {
      Started<bool> asked(askToConfirm(&host, "删除加密条目？", "m", "取消", "删除", true));
      QCoreApplication::processEvents();
      auto* dialog = host.findChild<ActionDialog*>("confirm_dialog");
      ASSERT_NE(dialog, nullptr);
      for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == (confirm ? "删除" : "取消")) b->click();
      }
      EXPECT_EQ(asked.result(), confirm);
      // Removes this round's dialog; otherwise findChild() could return it again in the second
      // round.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// ---- QR painter ------------------------------------------------------

TEST(VaultKitQr, WhatIsDrawnReadsBackAsTheText) {
  // The second text mixes a percent-encoded label with a raw non-ASCII issuer, so the code has to
  // carry UTF-8 bytes unchanged.
  const QString texts[] = {
      "otpauth://totp/GitHub:me%40example.com?secret=QRKKN4BHKB8RIFAB&issuer=GitHub&algorithm=SHA1&digits=6&period=30",
      QString::fromUtf8("otpauth://totp/%E5%B7%A5%E4%BD%9C?secret=JBSWY3DP&issuer=工作"),
  };
  for (const QString& text : texts) {
    EXPECT_EQ(decodeQr(renderQr(text, 300)), std::optional<std::string>(text.toStdString()));

    QrCodeView view(200);
    view.setText(text);
    ASSERT_TRUE(view.hasCode());
    EXPECT_EQ(view.size(), QSize(200, 200));
    // Reads the code back from the widget as painted, so its scaling and margins are tested too.
    EXPECT_EQ(decodeQr(view.grab().toImage()), std::optional<std::string>(text.toStdString()));
  }

  // More than the largest symbol holds: no code, no failure.
  QrCodeView tooLong;
  // Lower-case letters need the byte mode of QR, whose largest symbol takes 2953 bytes; 8000
  // cannot fit at any error correction level.
  tooLong.setText(QString(8000, QLatin1Char('x')));
  EXPECT_FALSE(tooLong.hasCode());
  EXPECT_TRUE(renderQr(QString(8000, QLatin1Char('x')), 300).isNull());
}

}  // namespace
}  // namespace gorv::app
