// File-system helpers shared by the install window, the installer steps and the download
// engine: paths, directory creation and removal, moves with retries, the install-directory
// checks, and (through MD5.h) the digest class. Paths are POSIX paths with "/" separators;
// an install "drive" is the first component of an absolute path ("/home", "/opt").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/util/MD5.h"

// Paths.
// Runs of "/" collapsed to one and one trailing "/" dropped ("/" itself stays "/").
std::string NormalizePath(const std::string& path);
// Everything before the last "/" of the normalised path ("/" for "/x"); "" without one.
std::string GetParentDir(const std::string& path);
// Everything after the last "/" of the normalised path; the path itself without one.
std::string GetFileName(const std::string& path);
// The tail of `text` from the last `pattern` on (pattern included); "" when absent.
std::string SubstrFromLast(const std::string& text, const std::string& pattern);
// The path names an existing file or directory.
bool FileExists(const std::string& path);

// Directories and files.
// Creates the directory and its missing parents; true when it exists afterwards.
bool CreateDir(const std::string& path);
// Creates (or empties) a file, creating its directory first.
bool CreateBlankFile(const std::string& path);
// True when the path is absent afterwards (a directory is not removed).
bool DeleteFileIfExists(const std::string& path);
// rename(2) with `retries` more attempts after a failure, sleeping 1, 101, 201, ... ms in between.
bool MoveFileWithRetry(const std::string& from, const std::string& to, unsigned retries);
// Size in bytes (0 for a directory); -1 when the path cannot be read.
int64_t GetFileSize(const std::string& path);
// Last modification in seconds since 1970. A relative path is taken from the program's directory.
bool GetFileModifiedTime(const std::string& path, int64_t& seconds);
// Gives the owner write permission back; false when the path does not exist or that fails.
bool ClearReadOnly(const std::string& path);
// Removes a directory and everything in it. Symbolic links inside are removed as links,
// never followed, and a link given as `dir` is removed itself. An empty path is refused
// (false); a file-system root is left alone (true). False when the directory remains.
bool DeleteDirectory(const std::string& dir);

// Install-directory checks.
// Absolute, and no component after the drive holds one of \ : * ? " < > |
bool IsValidInstallPath(const std::string& path);
// The drive (first component) of an absolute path exists.
bool DriveExists(const std::string& path);
// Bytes available to us on the file system of the nearest existing ancestor of `path`;
// 0 when the drive does not exist or the query fails.
uint64_t GetFreeDiskSpace(const std::string& path);
// Creates and deletes a test file "xqtest_<time>.lmxq" in the nearest existing ancestor.
bool CanWriteInDirectory(const std::string& path);
// A real directory (not a symbolic link) owned by this user that no other user may write
// in (the user's own primary group aside): only such a directory may hold programs this
// user will run.
bool IsOwnDirectory(const std::string& path);
// The same for a regular file.
bool IsOwnRegularFile(const std::string& path);

// Test hooks: replace the free-space query (for "too little space") and the retry sleep of
// MoveFileWithRetry. An empty function restores the real one.
void SetFreeDiskSpaceQueryForTest(std::function<uint64_t(const std::string& path)> query);
void SetMoveRetrySleepForTest(std::function<void(unsigned ms)> sleep);
