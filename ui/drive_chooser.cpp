#include "ui/drive_chooser.h"

#include <QFile>
#include <QFileDialog>

#include "ui/forms.h"

namespace tidemark {

namespace {

std::optional<std::filesystem::path> ChooseFolder(const std::filesystem::path& from) {
  QFileDialog dialog(nullptr, "Choose the folder your emulator mounts as C:", QFile::decodeName(from.c_str()));
  dialog.setObjectName("FolderDlg");
  dialog.setWindowIcon(ProgramIcon());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

}  // namespace

std::optional<Drive> FindOrChooseDrive(std::filesystem::path& start) {
  std::filesystem::path folder = start;
  for (bool chosen = false;; chosen = true) {
    if (auto found = Drive::Discover(folder)) {
      start = folder;
      return found;
    }
    // Where the program was merely started, the chooser's caption says all there is.
    if (chosen) ReportError(Error(Drive::NoDriveMessage(folder)));
    const auto next = ChooseFolder(folder);
    if (!next) return std::nullopt;
    folder = *next;
  }
}

}  // namespace tidemark
