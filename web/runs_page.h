// The console's runs page (/runs), read-only: the history of policy runs as a table with the
// files and bytes done per day as charts, the schedules with their next run, and one run's
// failures (/runs?run=ID). Reads the catalogue's run tables on its own connection per request.
// Called by Console::serve from many threads at once.
#pragma once

#include "web/pages.h"

namespace tarn::web {

WebResponse runsPage(const Settings& settings, const WebRequest& request);

}  // namespace tarn::web
