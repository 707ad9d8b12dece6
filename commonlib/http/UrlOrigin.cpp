// UrlOrigin: origins and host replacement through curl_url.
#include "commonlib/http/UrlOrigin.h"

#include <curl/curl.h>

#include <memory>

namespace {

// Reduces a URL to a comparable scheme, host and port, or moves it to another host, leaving the
// splitting to libcurl's URL parser. Both public functions hold their parsed URLs in handles that
// this deleter frees on every return, and give an empty string for input they cannot use.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// With no flags set, curl requires a scheme, so "example.com/a" yields null.
UrlHandle Parse(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
  std::string out(text);
  curl_free(text);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string UrlOrigin(const std::string& url) {
  const UrlHandle parsed = Parse(url);
  if (!parsed) return std::string();
  const std::string scheme = Part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = Part(parsed.get(), CURLUPART_HOST);
  const std::string port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return std::string();
  return Lower(scheme) + "://" + Lower(host) + ":" + port;
}

std::string UrlOnHost(const std::string& url, const std::string& host) {
  const UrlHandle parsed = Parse(url);
  // The host as a URL of its own tells its name and port apart (an IPv6 literal too).
  const UrlHandle named = Parse("http://" + host + "/");
  // These characters would end the host early or turn part of it into a user name.
  if (!parsed || !named || host.empty() || host.find_first_of("/?#@") != std::string::npos) return std::string();
  const std::string name = Part(named.get(), CURLUPART_HOST);
  const std::string port = Part(named.get(), CURLUPART_PORT);
  CURLU* u = parsed.get();
  if (name.empty() || curl_url_set(u, CURLUPART_HOST, name.c_str(), 0) != CURLUE_OK) return std::string();
  if (!port.empty() && curl_url_set(u, CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) return std::string();
  // Null clears a part, so the old host's credentials do not travel to the new one.
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
  return Part(u, CURLUPART_URL);
}
