// RawHttpAnswer: plays raw server bytes to one HTTP transfer. libcurl reads them from a
// Unix socket (no network at all) and hands header lines and body to the transfer's own
// callbacks, which build the status and header map and write the body. Shared by the
// answer fuzz target and the test that replays its kept inputs.
//
// The first input byte holds options: bit 0 asks for a range, bit 1 lets libcurl follow a
// redirect (to nowhere: only the first connection gets the answer).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commonlib/core/OBaseStream.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/thread/RefPtr.h"

class RawHttpAnswer {
 public:
  struct Outcome {
    CURLcode curl = CURLE_OK;
    long status = 0;
    bool range = false;
    uint64_t written = 0;
    ProtoValue headers;
  };

  RawHttpAnswer() {
    char pattern[] = "/tmp/lmxq-http-answer-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    socketPath_ = directory_ + "/s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ >= 0 &&
        (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)) {
      close(listener_);
      listener_ = -1;
    }
  }
  ~RawHttpAnswer() {
    if (listener_ >= 0) close(listener_);
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
  }
  RawHttpAnswer(const RawHttpAnswer&) = delete;
  RawHttpAnswer& operator=(const RawHttpAnswer&) = delete;

  bool Ready() const { return listener_ >= 0; }

  Outcome Play(const uint8_t* data, size_t size) {
    Outcome outcome;
    if (size < 1) return outcome;
    outcome.range = data[0] & 1;
    const bool follow = data[0] & 2;
    answer_ = data + 1;
    length_ = size - 1;
    CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
    if (!transfer->CreateOrResetEasyHandle()) std::abort();
    transfer->SetOutputStream(std::make_unique<CountingStream>(&outcome.written));
    transfer->SetRangeRequest(outcome.range);
    CURL* easy = transfer->EasyHandle();
    CCurlBase* self = transfer.get();
    curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/f.bin");
    curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, socketPath_.c_str());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &RawHttpAnswer::Serve);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, self);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, self);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    if (outcome.range) curl_easy_setopt(easy, CURLOPT_RANGE, "100-199");
    outcome.curl = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.headers = transfer->Headers();
    transfer->SetActive(false);
    transfer->CloseStreams();
    transfer.reset();
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
    return outcome;
  }

  // Empty when the transfer behaved; otherwise what went wrong.
  static std::string Fault(const Outcome& o) {
    if (o.written > 0 && (o.status < 100 || o.status > 399))
      return "body written for status " + std::to_string(o.status);
    if (o.written > 0 && o.range && o.status == 200) return "whole-file answer written for a range request";
    if (o.headers.type() == ProtoValue::TYPE_OBJECT) {
      for (const auto& [name, value] : o.headers.object()) {
        if (value.type() != ProtoValue::TYPE_STRING) return "value of '" + name + "' is no string";
      }
    }
    return {};
  }

 private:
  // Counts every byte the transfer writes; Reset does not hide earlier writes.
  class CountingStream : public OBaseStream {
   public:
    explicit CountingStream(uint64_t* written) : written_(written) {}
    int Write(const void*, size_t length) override {
      *written_ += length;
      return static_cast<int>(length);
    }
    void Close() override {}
    void Reset() override {}

   private:
    uint64_t* written_;
  };

  // When the connection stands: the whole answer, then the server's sending side closes.
  static int Serve(void* user, char*, char*, int, int) {
    auto* self = static_cast<RawHttpAnswer*>(user);
    const int fd = accept4(self->listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return CURL_PREREQFUNC_OK;  // a reused connection: the answer is on it already
    const int bufferSize = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < self->length_) {
      const ssize_t n = write(fd, self->answer_ + sent, self->length_ - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    if (self->connection_ >= 0) close(self->connection_);
    self->connection_ = fd;
    self->length_ = 0;
    return CURL_PREREQFUNC_OK;
  }

  std::string directory_;
  std::string socketPath_;
  int listener_ = -1;
  int connection_ = -1;
  const uint8_t* answer_ = nullptr;
  size_t length_ = 0;
};
