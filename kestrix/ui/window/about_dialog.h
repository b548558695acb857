// CAboutDlg: the About box: the program icon, the name and version line, a fixed contact address
// (read-only, so it can be copied) and "确定".
//
// Contract: the line reads "<application name>\t版本 <version>" when the running program's
// version (GetFileVersionText of the program itself, its ".version" sidecar) is not empty, else
// the application name alone. The version is given to the constructor so tests need no sidecar.
// Thread-safety: UI thread only.
#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;

inline constexpr char kContactAddress[] = "support@kestrix.lan";

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  CAboutDlg(const std::string& version, QWidget* parent);

  QLabel* VersionLine() const { return versionLine_; }
  QLineEdit* Contact() const { return contact_; }

 private:
  QLabel* versionLine_;
  QLineEdit* contact_;
};

// The icon of the program (drawn, so no image file is needed).
class QIcon;
QIcon ProgramIcon();
