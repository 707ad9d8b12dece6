// The sources of one task, in the order they were added.
#pragma once

#include <list>
#include <memory>

#include "downloader/DownloadPeer.h"

using SourceList = std::list<std::unique_ptr<CDownloadPeer>>;
