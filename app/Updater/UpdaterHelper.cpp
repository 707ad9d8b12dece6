// UpdaterHelper: registry of live helpers and delivery of the driver's messages.
#include "app/Updater/UpdaterHelper.h"

#include <QCoreApplication>
#include <QEvent>
#include <map>

#include "app/Updater/Updater.h"
#include "commonlib/util/CommonUtils.h"

namespace {

const QEvent::Type kUpdaterMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class UpdaterMessageEvent : public QEvent {
 public:
  UpdaterMessageEvent(uint32_t message, int32_t et, int32_t ec)
      : QEvent(kUpdaterMessageEvent), message(message), et(et), ec(ec) {}
  uint32_t message;
  int32_t et;
  int32_t ec;
};

// Main thread only: every completion function that looks a helper up runs there.
std::map<uint64_t, UpdaterHelper*>& Registry() {
  static std::map<uint64_t, UpdaterHelper*> registry;
  return registry;
}
uint64_t g_lastId = 0;

}  // namespace

UpdaterHelper::UpdaterHelper(Updater* owner)
    : owner_(owner),
      id_(++g_lastId),
      className_(FormatA("_UPDATE_MODULE_HELPER_WINDOW_LUMIO%llu", static_cast<unsigned long long>(id_))) {
  Registry()[id_] = this;
}

UpdaterHelper::~UpdaterHelper() { Registry().erase(id_); }

UpdaterHelper* UpdaterHelper::Find(uint64_t id) {
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second;
}

bool UpdaterHelper::Post(uint64_t id, uint32_t message, int32_t et, int32_t ec) {
  UpdaterHelper* helper = Find(id);
  if (helper == nullptr) return false;
  QCoreApplication::postEvent(helper, new UpdaterMessageEvent(message, et, ec));
  return true;
}

bool UpdaterHelper::event(QEvent* e) {
  if (e->type() != kUpdaterMessageEvent) return QObject::event(e);
  const auto* m = static_cast<const UpdaterMessageEvent*>(e);
  // A handler may end in the listener, which may stop and delete the driver and this
  // helper (a nested loop of a message box): nothing here touches either afterwards.
  switch (m->message) {
    case Updater::kDescriptorFetchedMessage:
      owner_->OnDescriptorFetched(m->et, m->ec);
      break;
    case Updater::kProgressMessage:
      owner_->OnProgressMessage();
      break;
    case Updater::kDownloadFinishedMessage:
      owner_->OnDownloadFinished(m->et, m->ec);
      break;
    case Updater::kSignatureFetchedMessage:
      owner_->OnSignatureFetched(m->et, m->ec);
      break;
    case Updater::kBlockListFetchedMessage:
      owner_->OnBlockListFetched(m->et, m->ec);
      break;
    default:
      break;  // reserved messages are answered with nothing
  }
  return true;
}
