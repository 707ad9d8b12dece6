// IDownloadRecordUploader: where a finished task's report goes. The report uploader
// (signed upload to the log server) implements it and registers itself; without one
// registered, reports are produced but not sent.
#pragma once

class ProtoValue;

class IDownloadRecordUploader {
 public:
  virtual ~IDownloadRecordUploader() = default;
  // Takes a copy of one task's report record for upload.
  virtual void AddRecord(const ProtoValue& record) = 0;

  // The process-wide uploader, or none. Main thread only.
  static IDownloadRecordUploader* Current();
  static void SetCurrent(IDownloadRecordUploader* uploader);
};
