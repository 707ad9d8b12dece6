// The exit codes of lmxq-get, one per failure class, so that a script can tell a
// missing file from a dead network or a full disk. Listed in --help and docs/CODES.md.
// An interrupted run exits with 128 + the signal number.
#pragma once

enum GetExitCode : int {
  kGetExitOk = 0,
  kGetExitFailed = 1,        // a failure of no other class
  kGetExitUsage = 2,         // bad options, bad URL, unusable --out
  kGetExitNetwork = 3,       // name resolution, connection, TLS, time-out, every source gone
  kGetExitHttp = 4,          // an HTTP error status
  kGetExitFileSystem = 5,    // the data file or the target cannot be written
  kGetExitVerification = 6,  // the file does not match --md5
};
