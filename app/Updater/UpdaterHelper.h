// UpdaterHelper: the package driver's private message receiver. Completion functions
// of the command and the engine post the driver's messages (2024-2026) here, so the
// driver's handlers run later from the main loop. Helpers are registered under a
// process-wide id that only grows; the id, never a pointer, is the context handed to
// the process-wide engine callbacks and to the command, so a report that arrives
// after its driver stopped finds no helper and is dropped.
#pragma once

#include <QObject>
#include <cstdint>
#include <string>

class QEvent;
class Updater;

class UpdaterHelper : public QObject {
 public:
  // Registers the helper for `owner` under the next id (1, 2, ...). Main thread.
  explicit UpdaterHelper(Updater* owner);
  // Unregisters; messages still queued for it are dropped with it.
  ~UpdaterHelper() override;
  UpdaterHelper(const UpdaterHelper&) = delete;
  UpdaterHelper& operator=(const UpdaterHelper&) = delete;

  uint64_t Id() const { return id_; }
  // "_UPDATE_MODULE_HELPER_WINDOW_LUMIO<id>".
  const std::string& ClassName() const { return className_; }
  Updater* Owner() const { return owner_; }

  // The live helper registered under `id`, or null. Main thread.
  static UpdaterHelper* Find(uint64_t id);
  // Queues `message` with (et, ec) for the helper `id`; false when there is none.
  static bool Post(uint64_t id, uint32_t message, int32_t et, int32_t ec);

  bool event(QEvent* e) override;

 private:
  Updater* owner_;
  uint64_t id_;
  std::string className_;
};
