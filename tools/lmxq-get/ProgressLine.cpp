// Status line and key=value progress lines.
#include "ProgressLine.h"

#include <sys/ioctl.h>

#include <vector>

#include "Printable.h"
#include "commonlib/util/CommonUtils.h"

// Turns progress reports into output for one of three modes: a line redrawn in place, key=value
// lines, or nothing. Update stores the report and either prints it or calls Draw, which has
// StatusText build a line that fits the width. The drawn_ flag records that the cursor stands at
// the end of such a line; Note and Summary call Break first, so that their text does not run into
// it.
std::string CProgressLine::Duration(uint64_t seconds) {
  if (seconds >= 100ULL * 3600) return "-:--";
  // 3909 seconds give 1 hour, 5 minutes and 9 seconds: "1:05:09".
  const auto h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return FormatA("%llu:%02llu:%02llu", (unsigned long long)h, (unsigned long long)m, (unsigned long long)s);
  return FormatA("%llu:%02llu", (unsigned long long)m, (unsigned long long)s);
}

std::string CProgressLine::StatusText(uint64_t total, uint64_t completed, uint32_t speed, size_t sources,
                                      size_t width) {
  // Most important first: each field goes with the two spaces before it. A download
  // of unknown length shows what it has, with no share of a total nobody knows.
  std::vector<std::string> fields;
  if (total > 0) {
    // The cast cuts the fraction off, so 999 of 1000 shows 99% and 100% waits for the last byte.
    const auto percent = static_cast<unsigned>(static_cast<double>(completed) * 100.0 / static_cast<double>(total));
    fields.push_back(
        FormatA("%3u%% %s / %s", percent, FormatSize(completed, true).c_str(), FormatSize(total, true).c_str()));
  } else {
    fields.push_back(FormatSize(completed, true));
  }
  fields.push_back(FormatSize(speed, true) + "/s");
  if (total > 0) {
    // Rounded up: 1000 bytes left at 300 a second show 4 seconds, not 3. The speed test also keeps
    // the division from meeting a zero.
    fields.push_back(
        (speed > 0 && total > completed ? Duration((total - completed + speed - 1) / speed) : std::string("-:--")) +
        " left");
  }
  fields.push_back(FormatA("%zu source%s", sources, sources == 1 ? "" : "s"));
  std::string line = fields[0];
  // Stops at the first field that does not fit, even if a later, shorter one would, so what
  // remains is a run from the left.
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string longer = line + "  " + fields[i];
    // The last column stays free: a character there makes many terminals wrap.
    if (width > 0 && longer.size() >= width) break;
    line = longer;
  }
  // Reached when even the first field is too wide; a width of 1 leaves an empty line.
  if (width > 0 && line.size() >= width) line.resize(width - 1);
  return line;
}

size_t CProgressLine::TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void CProgressLine::Resuming(uint64_t completed, uint64_t total) {
  Note("resuming from " + FormatSize(completed, true) + " of " + FormatSize(total, true));
}

void CProgressLine::Note(const std::string& line) {
  if (mode_ == Mode::kQuiet) return;
  Break();
  std::fprintf(out_, "%s\n", PrintableLines(line).c_str());
  std::fflush(out_);
}

void CProgressLine::Update(uint64_t total, uint64_t completed, uint32_t speed, size_t sources) {
  total_ = total;
  completed_ = completed;
  speed_ = speed;
  sources_ = sources;
  if (mode_ == Mode::kQuiet) return;
  if (mode_ == Mode::kLines) {
    std::fprintf(out_, "progress total=%llu completed=%llu speed=%u (%s/s)\n", static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(completed), speed, FormatSize(speed, true).c_str());
    std::fflush(out_);
    return;
  }
  Draw();
}

void CProgressLine::Resize(size_t width) {
  width_ = width;
  // Before the first report, or after Break, there is no line to redraw; the new width then waits
  // for the next Draw.
  if (mode_ == Mode::kTerminal && drawn_) Draw();
}

void CProgressLine::Draw() {
  // Back to the line's start and erase what a longer line left behind.
  std::fprintf(out_, "\r%s\x1b[K", StatusText(total_, completed_, speed_, sources_, width_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void CProgressLine::Summary(uint64_t size, uint64_t downloaded, double seconds, size_t sources) {
  Break();
  if (mode_ != Mode::kTerminal) return;
  // A run of 0 seconds shows an average of 0 instead of dividing by zero.
  const double average = seconds > 0 ? static_cast<double>(downloaded) / seconds : 0;
  // The time is rounded to the nearest second: 2.5 shows as 0:03.
  std::fprintf(out_, "done: %s in %s, %s/s average, %zu source%s\n", FormatSize(size, true).c_str(),
               Duration(static_cast<uint64_t>(seconds + 0.5)).c_str(),
               FormatSize(static_cast<uint64_t>(average), true).c_str(), sources, sources == 1 ? "" : "s");
  std::fflush(out_);
}

void CProgressLine::Break() {
  if (!drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}
