// DeploymentCheck: checks a live deployment as the installers of the current settings
// will meet it. First every descriptor URL in ladder order, each alone (its answer,
// TLS or the Ed25519 signature, its keys, the block list beside it and its hash); then,
// for the descriptor the first good rung serves, every package source an installer may
// use: the package URL by name, the URL pinned to each spare address of every list,
// and the CDN host. Each source must answer byte ranges with the descriptor's size,
// and a sample of blocks (first, middle, last) must hash to the block list.
// Main thread, after InitMainThreadTasks and InitHttpLayer; drives the event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CheckRow.h"

class CBlockList;

class DeploymentCheck {
 public:
  // What the first good descriptor says.
  struct Descriptor {
    std::string url;  // the descriptor's own URL
    std::string packageUrl, packageMd5, packageSize, cdnHost, sslUrl;
    std::string blockListName, blockListSha256;
    std::shared_ptr<const CBlockList> blockList;
  };

  DeploymentCheck();
  ~DeploymentCheck();

  // Runs every check; the rows in the order they were made.
  void Run();
  const std::vector<CheckRow>& Rows() const { return rows_; }
  bool AnyFailure() const;

 private:
  void CheckRung(size_t index, const std::string& url);
  // Fills `found` from a descriptor text; false with the row's words when it is unusable.
  bool ReadDescriptor(const std::string& url, const std::string& text, Descriptor& found, CheckRow& row);
  bool CheckBlockList(Descriptor& found, CheckRow& row);
  void CheckSources(const Descriptor& descriptor);
  void AddRow(CheckRow row);

  std::vector<CheckRow> rows_;
  std::unique_ptr<Descriptor> chosen_;
};
