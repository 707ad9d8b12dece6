// Owning handles for the libcurl easy handles and lists that lmxq-get's own requests
// (the size probe, a plain stream) make outside the engine.
#pragma once

#include <curl/curl.h>

#include <memory>

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
