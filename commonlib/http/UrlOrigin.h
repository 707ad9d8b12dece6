// What a URL names as its origin (scheme, host and port), and the same URL on another
// host without its credentials. Both are read with libcurl's URL parser, so that the
// host is the host part and never text that happens to look like it elsewhere.
#pragma once

#include <string>

// "scheme://host:port" in lower case, the scheme's default port filled in; empty when
// `url` does not parse. Two URLs of one origin give the same text.
std::string UrlOrigin(const std::string& url);

// `url` with its host (and, when `host` names one, its port) replaced by `host`
// ("name", "name:port", "[v6]" or "[v6]:port"), its user name, password and login
// options removed: they belong to the origin the user named them for. Path, query and
// fragment stay as they are. Empty when either does not parse.
std::string UrlOnHost(const std::string& url, const std::string& host);
