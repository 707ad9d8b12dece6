// Dashboard: the operator's page, one HTML document with its charts drawn as SVG by
// the server, so it needs nothing beyond the collector (no script, no external file).
// Chinese or English.
#pragma once

#include <string>

struct Figures;
struct FigureFilter;

enum class Language { kChinese, kEnglish };

// `query` is the page's query string without the language, for the language links.
std::string RenderDashboard(const Figures& figures, const FigureFilter& filter, Language language,
                            const std::string& query);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(const std::string& text);
