// The one place a QR code or a pasted link becomes text: the camera, an image
// file, a region of the screen or the paste field. The sheet finishes at most
// once, with one trimmed, non-empty text; the caller interprets it.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "screens/sheets.h"
#include "theme/gorv_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

// Fixed height of the preview frame in pixels. The frame takes up space only while _cameraActive
// is true, because _refresh hides it otherwise.
constexpr int kPreviewHeight = 240;

// Every source ends in _complete, which lets only the first usable text through. _cameraActive,
// _busy and _errorText hold the state and _refresh copies them onto the widgets, so a handler
// changes the fields first and then calls _refresh. The image and screen sources are coroutines
// that check after each co_await whether this body still exists.
class QrScannerBody final : public QWidget {
 public:
  QrScannerBody(AppServices services, BottomSheet* sheet, const QString& title, const QString& subtitle,
                QWidget* parent)
      : QWidget(parent), _services(services), _c(services.controller), _sheet(sheet) {
    setObjectName(QStringLiteral("qr_scanner_body"));
    if (_services.camera == nullptr) {
      _ownCamera = makeNoCameraScanner();
      _services.camera = _ownCamera.get();
    }
    // Has to run before _refresh, which dereferences the widgets made here.
    _build(title, subtitle);
    // The camera stops as soon as the sheet ends, not only when it is deleted.
    connect(sheet, &BottomSheet::ended, this, [this] { _stopCamera(true); });
    // Supplies what _build leaves out: the camera button's text, the icons of the three source
    // buttons and the hidden state of the preview frame.
    _refresh();
  }
  // Runs while the child widgets still exist, since QWidget deletes them only afterwards. The
  // session therefore goes before the frame it was started on.
  ~QrScannerBody() override { _stopCamera(false); }

 private:
  void _build(const QString& title, const QString& subtitle) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(IconName::QrCode, palette().color(QPalette::Highlight), 22));
    header->addWidget(icon);
    header->addWidget(PlainLabel::heading(title, 12, this), 1);
    QToolButton* close = iconButton("qr_close_btn", QStringLiteral("关闭"), this);
    close->setIcon(Icons::icon(IconName::Close, GorvTheme::mutedOf(this)));
    connect(close, &QToolButton::clicked, this, [this] { _sheet->dismiss(); });
    header->addWidget(close);
    column->addLayout(header);

    auto* sub = PlainLabel::muted(subtitle, 8.6, this);
    sub->setWordWrap(true);
    column->addWidget(sub);

    _previewBox = new QFrame(this);
    _previewBox->setObjectName(QStringLiteral("qr_camera_preview"));
    _previewBox->setFixedHeight(kPreviewHeight);
    // The id selector limits the black background to this frame, so a preview widget placed inside
    // does not take on the style.
    _previewBox->setStyleSheet(QStringLiteral("#qr_camera_preview { background-color: #000000; border-radius: 10px; }"));
    _previewLayout = new QVBoxLayout(_previewBox);
    _previewLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_previewBox);

    auto* sources = new QHBoxLayout;
    sources->setSpacing(8);
    _cameraButton = new QPushButton(this);
    _cameraButton->setProperty("gorvButton", QStringLiteral("secondary"));
    _cameraButton->setObjectName(QStringLiteral("qr_camera_btn"));
    connect(_cameraButton, &QPushButton::clicked, this, [this] { _setCameraActive(!_cameraActive); });
    sources->addWidget(_cameraButton);
    _fileButton = new QPushButton(QStringLiteral("从图片识别二维码"), this);
    _fileButton->setProperty("gorvButton", QStringLiteral("secondary"));
    _fileButton->setObjectName(QStringLiteral("qr_image_btn"));
    _fileButton->setAccessibleName(_fileButton->text());
    // If the task throws part way, its last lines do not run, so _fail has to clear _busy. Without
    // that the image, screen and confirm buttons would stay disabled.
    connect(_fileButton, &QPushButton::clicked, this,
            [this] { runGuarded(this, _pickImageFile(), [this](const QString& e) { _fail(e); }); });
    sources->addWidget(_fileButton);
    _snipButton = new QPushButton(QStringLiteral("框选屏幕二维码"), this);
    _snipButton->setProperty("gorvButton", QStringLiteral("secondary"));
    _snipButton->setObjectName(QStringLiteral("qr_screen_btn"));
    _snipButton->setAccessibleName(_snipButton->text());
    connect(_snipButton, &QPushButton::clicked, this,
            [this] { runGuarded(this, _snipScreen(), [this](const QString& e) { _fail(e); }); });
    sources->addWidget(_snipButton);
    column->addLayout(sources);

    _paste = new TextField(QStringLiteral("或直接粘贴链接 / 密钥"),
                           QStringLiteral("otpauth://totp/... · otpauth-migration://... · holdmeresync://pair?..."), this);
    _paste->edit()->setObjectName(QStringLiteral("qr_paste_field"));
    column->addWidget(_paste);

    _error = new NoticePanel(Tone::Error, this);
    _error->setObjectName(QStringLiteral("qr_error"));
    column->addWidget(_error);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setProperty("gorvButton", QStringLiteral("secondary"));
    cancel->setObjectName(QStringLiteral("qr_cancel_btn"));
    cancel->setAccessibleName(cancel->text());
    connect(cancel, &QPushButton::clicked, this, [this] { _sheet->dismiss(); });
    actions->addWidget(cancel, 1);
    _confirm = new QPushButton(QStringLiteral("确认使用"), this);
    _confirm->setProperty("gorvButton", QStringLiteral("primary"));
    _confirm->setObjectName(QStringLiteral("qr_confirm_btn"));
    _confirm->setAccessibleName(_confirm->text());
    _confirm->setDefault(true);
    connect(_confirm, &QPushButton::clicked, this, [this] { _confirmPaste(); });
    actions->addWidget(_confirm, 1);
    column->addLayout(actions);
  }

  // False once the sheet is finished or already deleted, in which case the QPointer is null. Code
  // that resumes after a wait asks this before it updates the widgets.
  bool _shown() const { return _sheet && !_sheet->finished(); }

  // Can be called at any time after _build, as it only writes the current state to the widgets.
  // _busy does not disable the camera button, so a scan can still finish the sheet while a file or
  // screen task is waiting.
  void _refresh() {
    const QColor iconColour = _cameraButton->palette().color(QPalette::ButtonText);
    _cameraButton->setText(_cameraActive ? QStringLiteral("关闭摄像头") : QStringLiteral("打开摄像头扫码"));
    _cameraButton->setAccessibleName(_cameraButton->text());
    _cameraButton->setIcon(Icons::icon(_cameraActive ? IconName::CameraOff : IconName::Camera, iconColour));
    _fileButton->setIcon(Icons::icon(IconName::Image, iconColour));
    _snipButton->setIcon(Icons::icon(IconName::Screenshot, iconColour));
    _fileButton->setEnabled(!_busy);
    _snipButton->setEnabled(!_busy);
    _confirm->setEnabled(!_busy);
    _previewBox->setVisible(_cameraActive);
    _error->setText(_errorText);
  }

  // Ends a failed task: it shows the text and clears _busy so the sources can be used again. After
  // the sheet has finished it does nothing.
  void _fail(const QString& text) {
    if (!_shown()) return;
    _errorText = text;
    _busy = false;
    _refresh();
  }

  // Finishes the sheet with the text, once.
  void _complete(const QString& text) {
    const QString trimmed = text.trimmed();
    // Blank text returns before _finished is set, so it does not use up the single result. A code
    // holding only spaces leaves the sheet open for the next one.
    if (_finished || trimmed.isEmpty()) return;
    // Set before finish(), so that another detection or a resumed task arriving during the call
    // returns at the check above.
    _finished = true;
    if (_shown()) _sheet->finish(trimmed);
  }

  void _confirmPaste() {
    const QString text = _paste->text().trimmed();
    if (text.isEmpty()) {
      _errorText = QStringLiteral("请先扫码、选图或粘贴链接");
      _refresh();
      return;
    }
    _complete(text);
  }

  // Asking for the current state changes nothing, so a second session is never started over a
  // running one.
  void _setCameraActive(bool active) {
    if (active == _cameraActive) return;
    _cameraActive = active;
    if (active) {
      _session = _services.camera->start(_previewBox);
      // No session means the camera did not start. The flag goes back to false, so the button
      // offers to open it again and the frame stays hidden.
      if (!_session) {
        _cameraActive = false;
        _refresh();
        return;
      }
      // A session may come without a preview, and then the black frame stays empty. Adding the
      // widget to the layout makes it a child of _previewBox.
      if (QWidget* preview = _session->preview()) {
        _preview = preview;
        _previewLayout->addWidget(preview);
      }
      connect(_session.get(), &CameraScanSession::detected, this,
              [this](const QList<std::optional<QString>>& values) { _onDetected(values); });
    } else {
      _stopCamera(false);
    }
    _refresh();
  }

  // deferred: the session may be in the middle of reporting a detection (the
  // detection that finished the sheet), so it goes once the event loop is
  // back, and its preview after it, outside this body, which may go first.
  void _stopCamera(bool deferred) {
    // Makes a second stop harmless: when the ended signal has already released the session, the
    // destructor finds nothing left to do.
    if (!_session) return;
    QPointer<QWidget> preview = _preview;
    _preview = nullptr;
    if (deferred) {
      _session.release()->deleteLater();
      if (preview) {
        preview->hide();
        preview->setParent(nullptr);
        preview->deleteLater();
      }
    } else {
      // The session goes first, as it may still be using the preview. If its destruction also
      // deletes the preview, the QPointer becomes null and the delete below does nothing.
      _session.reset();
      delete preview.data();
    }
  }

  void _onDetected(const QList<std::optional<QString>>& values) {
    // One report can hold several values, some without text. From an unset value, a blank one and
    // "abc", the first two are skipped and "abc" finishes the sheet.
    for (const auto& value : values) {
      if (!value || value->trimmed().isEmpty()) continue;
      _complete(*value);
      return;
    }
  }

  QCoro::Task<> _pickImageFile() {
    _busy = true;
    _errorText.clear();
    _refresh();
    // Taken before the first suspension. The coroutine can resume after the body has been deleted,
    // and then only this local pointer may be read, not the members.
    QPointer<QrScannerBody> self(this);
    std::optional<QString> path;
    if (_services.filePicker != nullptr) {
      // Built before the co_await: g++ 12 cannot keep a braced list's backing
      // array alive across a suspension point.
      QStringList extensions;
      extensions << QStringLiteral("png") << QStringLiteral("jpg") << QStringLiteral("jpeg") << QStringLiteral("webp");
      path = co_await _services.filePicker->pickFile(this, QStringLiteral("从图片识别二维码"),
                                                     QStringLiteral("二维码图片"), std::move(extensions));
      // Another source may have finished the sheet while the panel was open.
      if (!self || !_shown()) co_return;
    }
    // A cancelled choice, or no file picker at all, leaves the path unset or empty. Decoding is
    // skipped and the lines below make the buttons usable again.
    if (path && !path->isEmpty()) {
      const QStringList codes = co_await _c->decodeQrImageFile(*path);
      if (!self) co_return;
      // Only the first code counts, even when the image holds several.
      if (!codes.isEmpty()) _complete(codes.first());
    }
    // After a successful _complete the sheet is finished and this is skipped. It runs when the
    // sheet stays open, for example when no code was found.
    if (_shown()) {
      _busy = false;
      _refresh();
    }
  }

  QCoro::Task<> _snipScreen() {
    _busy = true;
    _errorText.clear();
    _refresh();
    QPointer<QrScannerBody> self(this);
    const QStringList codes = co_await _c->captureMacScreenAndDecodeQr();
    if (!self) co_return;
    // An empty list stands for both a cancelled selection and a region without a code, so one
    // message covers the two cases.
    if (!codes.isEmpty()) {
      _complete(codes.first());
    } else if (_shown()) {
      _errorText = QStringLiteral("已取消屏幕框选或未检测到二维码");
    }
    if (_shown()) {
      _busy = false;
      _refresh();
    }
  }

  AppServices _services;
  VaultController* _c;
  QPointer<BottomSheet> _sheet;
  // Set only when the services have no camera. Declared before _session, so it is destroyed after
  // it.
  std::unique_ptr<CameraBarcodeScanner> _ownCamera;
  std::unique_ptr<CameraScanSession> _session;
  // Once in the layout the preview belongs to the widget tree, so this pointer must notice when it
  // is deleted elsewhere.
  QPointer<QWidget> _preview;

  bool _cameraActive = false;
  bool _finished = false;
  bool _busy = false;
  QString _errorText;

  QFrame* _previewBox = nullptr;
  QVBoxLayout* _previewLayout = nullptr;
  QPushButton* _cameraButton = nullptr;
  QPushButton* _fileButton = nullptr;
  QPushButton* _snipButton = nullptr;
  TextField* _paste = nullptr;
  NoticePanel* _error = nullptr;
  QPushButton* _confirm = nullptr;
};

}  // namespace

// The parameters are taken by value, because a coroutine's frame keeps its own copies across the
// wait while references could dangle.
QCoro::Task<std::optional<QString>> showQrScannerSheet(QWidget* context, AppServices services, QString title,
                                                       QString subtitle) {
  auto* sheet = new BottomSheet(context, 560);
  sheet->setObjectName(QStringLiteral("qr_scanner_sheet"));
  sheet->body()->addWidget(new QrScannerBody(services, sheet, title, subtitle, sheet));
  sheet->present();
  const std::optional<QVariant> result = co_await sheet->result();
  // A sheet that ends without a value, or with one that cannot be read as text, gives the caller
  // nullopt.
  if (!result || !result->canConvert<QString>()) co_return std::nullopt;
  const QString text = result->toString().trimmed();
  if (text.isEmpty()) co_return std::nullopt;
  co_return text;
}

}  // namespace gorv::app
