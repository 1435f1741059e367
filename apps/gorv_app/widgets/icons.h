#pragma once

// The app's icon set, drawn from the Material Icons font (Debian's
// fonts-material-design-icons-iconfont). Every icon exists in an outlined and a
// filled form; where the font has no outlined glyph, the filled glyph is used.
// Icons are painted in the colour asked for, so they follow the theme.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace gorv::app {

enum class IconName {
  Shield, ShieldCheck, Key, PhoneLock, Sync, Tune, Lock, LockOpen,
  BrightnessAuto, DarkMode, LightMode, Visibility, VisibilityOff,
  QrCode, QrScanner, Camera, CameraOff, Image, Screenshot, Close, Add, Edit, Delete,
  Copy, Check, Info, Warning, Error, Search, Refresh, Cloud, CloudOff, Mail, Send,
  Download, Upload, Share, Inbox, Terminal, Code, Folder, Link, Person, Devices,
  Timer, History, Note, Api, Password, VpnKey, ArrowBack, ChevronRight, MoreVert,
  Globe, Layers, Verified, Sparkle, Dice, Document,
};

enum class IconStyle { Outlined, Filled };

class Icons {
 public:
  // False when the icon font is not installed (icons then draw nothing).
  static bool available();
  static QIcon icon(IconName name, const QColor& color, IconStyle style = IconStyle::Filled);
  static QPixmap pixmap(IconName name, const QColor& color, int px, IconStyle style = IconStyle::Filled);
};

}  // namespace gorv::app
