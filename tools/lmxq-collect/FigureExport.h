// FigureExport: the dashboard's figures as JSON (the API) and as CSV tables.
#pragma once

#include <optional>
#include <string>

struct Figures;
struct FigureFilter;

std::string FiguresToJson(const Figures& figures, const FigureFilter& filter);
// One table: "totals", "timeline", "speeds", "codes" or "sources"; nothing for any other name.
std::optional<std::string> FiguresToCsv(const Figures& figures, const std::string& table);
