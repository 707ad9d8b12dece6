// The routes. An upload is checked in this order: a multipart form with exactly the
// fields "sign" and "data"; a signature made with a configured game's key; JSON within
// the limits; every record for a game whose key signed it. Only then is anything
// stored, and the answer waits for the commit.
#include "tools/lmxq-collect/CollectServer.h"

#include <httplib.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tools/lmxq-collect/CollectMetrics.h"
#include "tools/lmxq-collect/Dashboard.h"
#include "tools/lmxq-collect/EventLog.h"
#include "tools/lmxq-collect/FigureExport.h"
#include "tools/lmxq-collect/FilterQuery.h"
#include "tools/lmxq-collect/KeyRing.h"
#include "tools/lmxq-collect/ReportStore.h"
#include "tools/lmxq-collect/ReportWriter.h"

namespace {

// CollectUsage names this path too, so both must change together.
constexpr const char* kUploadPath = "/api/xq/data/rece_download_data";
// Given to listen in Bind; the kernel may cap it at its own limit.
constexpr int kBacklog = 1024;

// The empty indentation puts the JSON on one line.
std::string Answer(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string GameList(const std::vector<Report>& reports) {
  std::string list;
  for (const Report& r : reports) {
    const std::string game = std::to_string(r.gameId);
    if (list.find(game) == std::string::npos) list += (list.empty() ? "" : ",") + game;
  }
  return list;
}

}  // namespace

// Only registers the routes and settings; no socket exists before Bind. The references are kept,
// not copied, so keys, store, writer and metrics must outlive the server. The handlers run on pool
// threads, several at a time, and share these objects.
CollectServer::CollectServer(ServerOptions options, const KeyRing& keys, const Pseudonymizer& pseudonyms,
                             ReportStore& store, ReportWriter& writer, CollectMetrics& metrics,
                             std::function<int64_t()> now)
    : options_(std::move(options)),
      keys_(keys),
      pseudonyms_(pseudonyms),
      store_(store),
      writer_(writer),
      metrics_(metrics),
      now_(std::move(now)),
      http_(std::make_unique<httplib::Server>()) {
  auto& http = *http_;
  const int threads = options_.threads;
  // The library calls this when it starts to serve and owns the pool it gets. The number is
  // captured by value.
  http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // A larger body is turned away by the library with 413 and does not reach Upload.
  http.set_payload_max_length(options_.maxBodyBytes);
  // The library drops a connection after this many requests. An open connection holds a pool
  // thread, and the timeouts below limit how long a silent peer can stall a read or a write.
  http.set_keep_alive_max_count(10000);
  http.set_read_timeout(10);
  http.set_write_timeout(10);
  // The library's own options would be replaced by this hook, so it sets them again,
  // and keeps the socket to widen the library's short listen backlog after binding.
  http.set_socket_options([this](int fd) {
    // SO_REUSEADDR lets a restarted collector bind its port while connections of the previous run
    // are still in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    listenFd_ = fd;
  });
  http.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res) { Upload(req, res); });
  http.Get("/", [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); });
  http.Get("/api/figures", [this](const httplib::Request& req, httplib::Response& res) { Api(req, res); });
  http.Get("/api/export.csv", [this](const httplib::Request& req, httplib::Response& res) { Export(req, res); });
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics_.Render(), "text/plain; version=0.0.4");
  });
  http.Get("/healthz", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
  // Called after each answered request, with the final status. 413 is counted here because Upload
  // never sees such a request; Refuse is not called with 413, so nothing is counted twice.
  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (res.status == 413) metrics_.Count(Outcome::kTooLarge);
    LogEvent("request", {{"method", req.method},
                         {"path", req.path},
                         {"status", std::to_string(res.status)},
                         {"peer", req.remote_addr},
                         {"bytes_in", req.get_header_value("Content-Length")}});
  });
  // The client learns nothing of the exception itself. The body is a plain JSON string, not an
  // object with a code as in Refuse.
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(Answer(Json::Value("internal error")), "application/json");
  });
}

// Defined here because the header only declares httplib::Server, and unique_ptr needs the complete
// type to delete it.
CollectServer::~CollectServer() = default;

// Must succeed before Run. A failed bind_to_any_port returns a negative number and a failed
// bind_to_port leaves port_ at 0, so one test covers both. With port 0, Port() gives the chosen
// port afterwards.
bool CollectServer::Bind(std::string& error) {
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else if (http_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) {
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return false;
  }
  // The library has already called listen; on Linux a second call on the same socket only changes
  // the backlog. Its result is not checked, as the socket listens either way.
  if (listenFd_ >= 0) ::listen(listenFd_, kBacklog);
  return true;
}

void CollectServer::Run() { http_->listen_after_bind(); }

// Has to come from another thread or a handler, because Run blocks its caller.
void CollectServer::Stop() { http_->stop(); }

// Counts, answers and logs in one place, so a caller only has to return. The outcome is an int
// because the class's header does not include the one that defines Outcome. Code 1 marks a
// refusal, where a stored upload gets 0.
void CollectServer::Refuse(httplib::Response& res, int status, const std::string& reason, int outcome) {
  metrics_.Count(static_cast<Outcome>(outcome));
  Json::Value answer;
  answer["code"] = 1;
  answer["error"] = reason;
  res.status = status;
  res.set_content(Answer(answer), "application/json");
  LogEvent("refused", {{"status", std::to_string(status)}, {"reason", reason}});
}

void CollectServer::Upload(const httplib::Request& req, httplib::Response& res) {
  const int malformed = static_cast<int>(Outcome::kMalformed);
  if (!req.is_multipart_form_data()) return Refuse(res, 400, "not a multipart form", malformed);
  // The files are a multimap, so the size is tested along with the names: one "sign" and two
  // "data" make 3 and are refused.
  if (req.files.size() != 2 || req.files.count("sign") != 1 || req.files.count("data") != 1) {
    return Refuse(res, 400, "the form must hold exactly the fields sign and data", malformed);
  }
  const std::string& data = req.files.find("data")->second.content;
  // The signature is checked over the raw bytes of the field, before any parsing, so JSON without
  // a valid signature never reaches ReportParser. The result holds the games whose key fits.
  const std::set<int64_t> signers = keys_.Signers(data, req.files.find("sign")->second.content);
  if (signers.empty()) return Refuse(res, 403, "bad signature", static_cast<int>(Outcome::kBadSignature));
  std::vector<Report> reports;
  std::string error;
  if (!ReportParser(pseudonyms_, options_.limits).Parse(data, now_(), reports, error)) {
    return Refuse(res, 400, error, malformed);
  }
  // Checked for the whole upload before anything is submitted: with signers {7} and records for 7,
  // 7 and 9, the answer is 403 and none of the three is stored.
  for (const Report& r : reports) {
    // A key signs its own game's reports only.
    if (!signers.count(r.gameId)) {
      return Refuse(res, 403, "a record is for a game the key does not sign", static_cast<int>(Outcome::kBadSignature));
    }
  }
  // Taken now because the next line moves the reports away.
  const std::string games = GameList(reports);
  // Blocks this pool thread until the writer has a result, so each waiting upload occupies one of
  // the server's threads.
  const WriteResult result = writer_.Submit(std::move(reports)).get();
  if (!result.ok) return Refuse(res, 503, "the reports could not be stored", static_cast<int>(Outcome::kUnavailable));
  // One new record is enough for kStored. With 3 new and 2 known records the upload counts once as
  // stored and the report counters grow by 3 and 2; with 0 new and 5 known it counts as a
  // duplicate.
  metrics_.Count(result.stored > 0 ? Outcome::kStored : Outcome::kDuplicate);
  metrics_.AddReports(result.stored, result.duplicates);
  LogEvent(
      "stored",
      {{"games", games}, {"new", std::to_string(result.stored)}, {"duplicates", std::to_string(result.duplicates)}});
  // Known records are answered with code 0 as well, so a client that posts the same upload again
  // is told it succeeded.
  Json::Value answer;
  answer["code"] = 0;
  answer["stored"] = result.stored;
  answer["duplicates"] = result.duplicates;
  res.set_content(Answer(answer), "application/json");
}

// The figures are read from the store anew for each request. The language comes from the query and
// the Accept-Language header.
void CollectServer::Page(const httplib::Request& req, httplib::Response& res) {
  const FigureFilter filter = ReadFilter(req.params, now_());
  const Language language = ReadLanguage(req.params, req.get_header_value("Accept-Language"));
  const std::string html =
      RenderDashboard(ReadFigures(store_, filter), filter, language, FilterQueryString(req.params));
  // The policy allows inline styles, data: images and forms to this server only. A script or an
  // outside stylesheet added to the dashboard would not load unless this line changes too.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(html, "text/html; charset=utf-8");
}

// Uses the same filter and figures as Page and Export, so equal queries select the same reports in
// all three.
void CollectServer::Api(const httplib::Request& req, httplib::Response& res) {
  const FigureFilter filter = ReadFilter(req.params, now_());
  res.set_content(FiguresToJson(ReadFigures(store_, filter), filter), "application/json");
}

void CollectServer::Export(const httplib::Request& req, httplib::Response& res) {
  const FigureFilter filter = ReadFilter(req.params, now_());
  const std::string table = req.get_param_value("table");
  // Without a "table" parameter the sources are exported. An unknown name gives no result and ends
  // in the 404 below.
  const auto csv = FiguresToCsv(ReadFigures(store_, filter), table.empty() ? "sources" : table);
  if (!csv) {
    res.status = 404;
    res.set_content("no such table\n", "text/plain");
    return;
  }
  // The file name repeats text from the query, so this must stay after the test that the table
  // exists.
  res.set_header("Content-Disposition",
                 "attachment; filename=\"lmxq-" + (table.empty() ? "sources" : table) + ".csv\"");
  res.set_content(*csv, "text/csv; charset=utf-8");
}
