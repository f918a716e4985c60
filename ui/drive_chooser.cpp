// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/drive_chooser.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/config_home.h"
#include "platform/xdg_autostart.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace tidemark {

namespace fs = std::filesystem;

namespace {

// Negative, so that neither can equal an index into the offered drives: both kinds of value travel
// in the same Qt::UserRole slot, and ChooseDrive tells them apart by sign.
constexpr int kOtherFolder = -1;
constexpr int kOtherImage = -2;

// These two convert through Qt's file name encoding, so a path picked in a dialog comes back as
// the bytes the file system uses.
QString FromPath(const fs::path& path) { return QFile::decodeName(path.c_str()); }
fs::path ToPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

std::optional<fs::path> AskPath(bool image) {
  KeepFileDialogSettingsOffTheDisk();
  QFileDialog dialog(
      nullptr,
      image ? "Choose the disk image your emulator mounts as C:" : "Choose the folder your emulator mounts as C:",
      FromPath(HomeDirectory()));
  dialog.setObjectName(image ? "ImageDlg" : "FolderDlg");
  dialog.setWindowIcon(ProgramIcon());
  if (image) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Disk images (*.img *.ima *.vhd *.hdd *.IMG *.IMA *.VHD *.HDD)", "All files (*)"});
  } else {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return ToPath(dialog.selectedFiles().front());
}

// The list of drives; returns the row picked (kOtherFolder, kOtherImage), or nullopt on
// Cancel.
std::optional<int> AskListed(const std::vector<DriveOffer>& offered, const std::string& why) {
  QDialog dialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog.setObjectName("DriveDlg");
  dialog.setWindowTitle("Choose the drive your emulator mounts as C:");
  dialog.setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(&dialog);
  if (!why.empty()) {
    auto* reason = new QLabel(FromPath(why + "."), &dialog);
    reason->setObjectName("Why");
    reason->setWordWrap(true);
    layout->addWidget(reason);
  }
  auto* label = new QLabel(offered.empty() ? "Tidemark knows no drive yet." : "Drives Tidemark knows:", &dialog);
  layout->addWidget(label);
  auto* list = new QListWidget(&dialog);
  list->setObjectName("Drives");
  // The label beside it is no name a screen reader takes for the list.
  list->setAccessibleName(QStringLiteral("Drives"));
  label->setBuddy(list);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    auto* item = new QListWidgetItem(OfferedEntryText(offered[i]), list);
    item->setData(Qt::UserRole, static_cast<int>(i));
    item->setToolTip(FromPath(offered[i].drive));
  }
  for (const auto& [text, role] :
       {std::pair{"Other folder...", kOtherFolder}, std::pair{"Other image...", kOtherImage}}) {
    auto* item = new QListWidgetItem(text, list);
    item->setData(Qt::UserRole, role);
  }
  list->setCurrentRow(0);
  list->setFocus();
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
  // A machine's long name must not hide what its entry is (an image, remembered): the
  // dialog widens to its longest entry as far as the screen lets it, and an entry wider
  // still wraps rather than scrolling sideways.
  list->setWordWrap(true);
  list->setTextElideMode(Qt::ElideNone);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setResizeMode(QListView::Adjust);
  const QStyle* style = dialog.style();
  const int chrome = style->pixelMetric(QStyle::PM_LayoutLeftMargin) +
                     style->pixelMetric(QStyle::PM_LayoutRightMargin) + 2 * list->frameWidth() +
                     style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) + 8;
  int width = std::max(440, list->sizeHintForColumn(0) + chrome);
  if (const QScreen* screen = dialog.screen()) width = std::min(width, screen->availableGeometry().width() * 9 / 10);
  dialog.resize(width, 300);
  if (dialog.exec() != QDialog::Accepted || list->currentItem() == nullptr) return std::nullopt;
  return list->currentItem()->data(Qt::UserRole).toInt();
}

}  // namespace

// QFileDialog saves its state to the user's Qt settings whenever one is destroyed.
// Tidemark writes nothing outside a drive but its own lists, so those settings are
// pointed at a folder that cannot exist, and every save fails silently.
void KeepFileDialogSettingsOffTheDisk() {
  // The settings are pointed at a folder that cannot exist.
  static const bool done = [] {
    // /dev/null is a device, not a folder, so nothing can be created beneath it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/tidemark"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null/tidemark"));
    return true;
  }();
  (void)done;
}

QString OfferedEntryText(const DriveOffer& offer) {
  QString text = FromPath(XdgAutostart::ShownPath(offer.drive));
  if (!offer.label.empty()) text = QString::fromStdString(offer.label) + QStringLiteral(" \u2014 ") + text;
  std::error_code notAFile;
  QStringList kinds;
  if (fs::is_regular_file(offer.drive, notAFile)) kinds << QStringLiteral("disk image");
  if (offer.remembered) kinds << QStringLiteral("remembered");
  return kinds.isEmpty() ? text : text + QStringLiteral("  (") + kinds.join(QStringLiteral(", ")) + QStringLiteral(")");
}

std::optional<fs::path> ChooseDrive(const std::vector<DriveOffer>& offered,
                                    const std::function<std::string(const fs::path&)>& check, const std::string& why) {
  for (;;) {
    const auto row = AskListed(offered, why);
    if (!row) return std::nullopt;
    std::optional<fs::path> pick;
    if (*row >= 0)
      pick = offered.at(static_cast<std::size_t>(*row)).drive;
    else
      pick = AskPath(*row == kOtherImage);
    // A file chooser cancelled goes back to the list.
    if (!pick) continue;
    const std::string problem = check(*pick);
    if (problem.empty()) return pick;
    ReportMistake(Error(problem));
  }
}

}  // namespace tidemark
