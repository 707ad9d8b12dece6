// The download report: turns a finished task's log into the three report objects,
// hands it to the uploader, and maps the log to and from the resume record's "log".
#pragma once

#include "downloader/TaskDownloadLog.h"

class ProtoValue;

// Builds the report of an ended task into its information value and finishes the log.
void ProduceReport(const TaskDownloadLogPtr& log);
// Hands the record to the uploader (unless the task found its file complete) and the
// log back to its holder (onFinished).
void FinishLog(const TaskDownloadLogPtr& log);
// Fills `log` from record["log"] (the log lines aside: they belong to an earlier
// attempt); reads nothing unless that is an object. Throws ProtoValueException when a
// known key holds a value of another kind.
void ReadLogMap(const ProtoValue& record, TaskDownloadLog& log);
// Writes `log` into record["log"] (an empty object for an empty log).
void WriteLogMap(ProtoValue& record, const TaskDownloadLog& log);
