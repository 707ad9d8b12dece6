// Hand-made resume records.
#include "tests/support/RecordFile.h"

#include "commonlib/core/ProtoValue.h"
#include "downloader/TaskMetaFile.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// Goes through CTaskMetaFile for a checked record, and otherwise writes the plain serialised
// bytes, where false means that serialising failed.
bool SaveRecord(const std::string& recordFile, const ProtoValue& record, bool checked) {
  if (checked) {
    CTaskMetaFile meta;
    // Save() takes no path, so this call comes first; the content it loaded is then replaced
    // whole.
    meta.LoadFile(recordFile);
    meta.content() = record;
    return meta.Save();
  }
  std::string bytes;
  if (!ProtoValueToBytes(record, bytes)) return false;
  WriteFile(recordFile, bytes);
  return true;
}

}  // namespace testsupport
