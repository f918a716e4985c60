// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/headless_host.h"

#include "engine/compare.h"
#include "platform/shown_text.h"

namespace tidemark {

void HeadlessHost::SetUpFileWindow(int index, WatchedFile& record) { report_.FileOpened(index, record); }

void HeadlessHost::ReportFileError(int index, const std::string& text) {
  report_.FileFailed(index);
  reportStream_.flush();
  errors_ << ErrorLine(text) << "\n";
}

void HeadlessHost::CloseFileWindow(int index) { report_.FileDone(index); }

bool HeadlessHost::OpenCompareWindow(int index, const std::string& newFile, const std::string& oldFile) {
  report_.CopyFound(index, oldFile);  // what stays when the comparison fails
  Comparison comparison;
  comparison.CompareFiles(files_, newFile, oldFile);
  // Reached only when CompareFiles returns without throwing; CopyCompared calls value() on the
  // entry that CopyFound made, so that call must come first.
  report_.CopyCompared(index, comparison);
  return comparison.HasDiffs();
}

}  // namespace tidemark
