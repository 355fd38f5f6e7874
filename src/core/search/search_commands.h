#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/bridge/dispatcher.h"
#include "core/bridge/job_control.h"

namespace pellum {

// Where the index of a root is kept; the program's is search_index_file.
using SearchIndexPlace = std::function<std::filesystem::path(const std::string& root)>;

// search_update {root, items, removed?, full?, job?}: puts the changed items
// (record texts given, archived files read from their paths) into the root's
// index, off the window's thread, reporting progress under `job`; with
// `full`, every item not named goes. search_query {root, terms, fields?,
// project?, tpl?, from?, to?, fileKind?, limit?}: the hits, best first, with
// their count and the index's generation.
void register_search_commands(Dispatcher& dispatcher, JobRegistry& jobs, SearchIndexPlace place = {});

}  // namespace pellum
