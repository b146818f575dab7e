// The rows of the console's partition-group table: one row a group of a recordset the page hands
// over, with the links to collect the group's files, list its members and edit its schedule.
// Called by cSynchronize's PartitionGroupTable; the recordset is read by member name.
#pragma once

#include <string>

#include "common/page/page.h"
#include "common/runtime/variant.h"

namespace tarn::console {

// The whole text of the rows, reading `rs` forward to its end. Names, descriptions and day maps
// are HTML-escaped where shown and URL-encoded by `server` where they go into an address. Raises
// what reading a row raises (94 for a Null name or job time, 3265 for a missing column, 424 when
// `rs` holds no object); nothing is returned then.
std::string partitionGroupRows(const runtime::Variant& rs, page::Server& server);

}  // namespace tarn::console
