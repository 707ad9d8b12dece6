// SourceCheck: one package source as the engine would use it (the package URL by name,
// pinned to a spare address, or on the CDN host). Asks it for the first, a middle and
// the last block in turn: each answer must be a 206 of exactly that range, unencoded,
// naming the descriptor's size, and with a block list each block must hash to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CheckRow.h"

class CBlockList;
class RangeRequest;

class SourceCheck {
 public:
  SourceCheck(CheckRow row, std::string url, std::string address, uint64_t size,
              std::shared_ptr<const CBlockList> blocks);
  ~SourceCheck();

  // Sends the first request; the rest follow from the main loop.
  void Start();
  bool Finished() const { return finished_; }
  const CheckRow& Row() const { return row_; }

 private:
  void Next();
  // Asks for block `current_`.
  void Ask();
  void OnAnswer(int et, int ec, int status, const std::string& contentRange, const std::string& encoding,
                const std::string& body);
  void Fail(const std::string& detail, const std::string& fix);
  std::string Server() const;

  CheckRow row_;
  std::string url_;
  std::string address_;
  uint64_t size_;
  std::shared_ptr<const CBlockList> blocks_;
  std::vector<uint32_t> sample_;  // block indexes still to ask for
  std::vector<uint32_t> checked_;
  uint32_t current_ = 0;
  std::unique_ptr<RangeRequest> request_;
  bool finished_ = false;
  bool retried_ = false;
};
