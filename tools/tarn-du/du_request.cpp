/*
 * Turns the argument list into a DuRequest in one pass from left to right and holds the help text.
 * The first argument that cannot be used ends the pass with UsageError, so a caller gets either a
 * complete request or none. Two local helpers fetch and check option values, and paths go through
 * parseFolderPath. Rules that involve several options are applied after the pass, so the order of
 * the options does not matter to them.
 */
#include "tools/tarn-du/du_request.h"

#include "tools/catalogue/catalogue_sql.h"

namespace tarn::tools::du {

using catalogue::UsageError;

// answerAsked records whether an argument asks for figures: a PATH, -d, --by or --top. Options
// that only shape the output or name the connection leave it alone, so --refresh --json is still a
// refresh on its own. When an option is repeated the last value wins, while paths add up.
DuRequest parseDuRequest(const std::vector<std::string>& args) {
  DuRequest request;
  bool answerAsked = false;
  // Takes the argument after the option and moves the loop's own index onto it, so the loop does
  // not read the value again as an argument. The value is taken whatever it looks like: in --dsn
  // -h, the -h is the connection.
  auto valueOf = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
  };
  // The limit of 1000000000 keeps a depth within int, with room left for the path's own depth that
  // is added to it later. 1000000000 itself passes, 1000000001 is a usage error.
  auto number = [&](const std::string& option, const std::string& value) {
    const auto n = catalogue::wholeNumber(value);
    if (!n || *n > 1000000000) throw UsageError(option + " '" + value + "': not a whole number");
    return *n;
  };
  // Once -- has been seen everything after it is a path, even text that starts with a dash; a
  // second -- is then read as a path too.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (optionsEnded || arg.rfind("\\\\", 0) == 0 || arg.empty() || arg[0] != '-') {
      // An empty argument comes here as well, because the test for it stands before the look at
      // arg[0]. Whatever parseFolderPath refuses ends the run as a usage error.
      const auto path = parseFolderPath(arg);
      if (!path)
        throw UsageError("'" + arg +
                         "': not a catalogue folder (\\\\SERVER, \\\\SERVER\\X$ or "
                         "\\\\SERVER\\X$\\folder)");
      request.paths.push_back(*path);
      answerAsked = true;
    } else if (arg == "--help") {
      // Returns at once, so arguments after --help are not checked; a bad one before it has
      // already thrown.
      request.help = true;
      return request;
    } else if (arg == "--dsn") {
      request.connection = valueOf(i);
    } else if (arg == "-d" || arg == "--max-depth") {
      request.depth = static_cast<int>(number(arg, valueOf(i)));
      answerAsked = true;
    } else if (arg == "--by") {
      const std::string& g = valueOf(i);
      if (g == "server")
        request.grouping = Grouping::Server;
      else if (g == "partition")
        request.grouping = Grouping::Partition;
      else if (g == "owner")
        request.grouping = Grouping::Owner;
      else if (g == "ext")
        request.grouping = Grouping::Extension;
      else if (g == "year")
        request.grouping = Grouping::Year;
      else
        throw UsageError("--by '" + g + "': not a grouping (server, partition, owner, ext, year)");
      answerAsked = true;
    } else if (arg == "-h" || arg == "--human-readable") {
      request.human = true;
    } else if (arg == "--json") {
      request.json = true;
    } else if (arg == "--top") {
      // 0 is accepted and is not the same as leaving the option out: top then holds 0 instead of
      // being empty.
      request.top = number(arg, valueOf(i));
      answerAsked = true;
    } else if (arg == "--refresh") {
      request.refresh = true;
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  // Tests whether a depth was given, not its value, so -d 0 with --by is refused too. It waits for
  // the end of the loop because either option may come first.
  if (request.grouping != Grouping::Folders && request.depth)
    throw UsageError("-d goes with folders, not with --by");
  request.refreshOnly = request.refresh && !answerAsked;
  return request;
}

// Adjacent literals joined into one text; each backslash shown to the user is written twice here.
// The default connection, the group names and the exit statuses are repeated by hand, so a change
// to DuRequest, to parseDuRequest or to the tool's run has to be made here as well.
const char* const kDuHelp =
    "Usage: tarn-du [--dsn CONNECTION] [PATH...] [-d DEPTH] [--by GROUP] [-h] [--json]\n"
    "               [--top N] [--refresh]\n"
    "\n"
    "The files and bytes below each folder of the catalogue, summed as du sums them (a folder\n"
    "counts everything below it), largest first: one line a folder, BYTES FILES NAME, split by\n"
    "tabs. Without a PATH, the whole catalogue: its total (named \\\\), its servers and below.\n"
    "\n"
    "  PATH               a folder of the catalogue: \\\\SERVER, \\\\SERVER\\X$ (the drive X: of\n"
    "                     the server) or \\\\SERVER\\X$\\folder\\...\n"
    "  -d, --max-depth N  N levels below each PATH at most (0: the PATH alone); default every\n"
    "                     level\n"
    "  --by GROUP         the files below the PATHs (or all) grouped instead by server,\n"
    "                     partition, owner, ext (extension) or year (of the last write)\n"
    "  --top N            the N largest lines of each answer\n"
    "  -h                 sizes for people: 512, 1.5K, 20M, 3.2G (rounded up)\n"
    "  --json             one JSON object: {\"built\": ..., \"folders\": [{\"name\", \"files\",\n"
    "                     \"bytes\"}]} or, with --by, {\"by\": GROUP, \"groups\": [...]}; after\n"
    "                     --refresh alone, {\"built\": ..., \"folders\": COUNT}\n"
    "  --refresh          builds the folder roll-up anew from the catalogue first (after a\n"
    "                     scan or a manual import); alone, it answers nothing else\n"
    "  --dsn CONNECTION   the catalogue (default DSN=VELMTARN)\n"
    "\n"
    "Folder totals come from the roll-up table TarnFolderRollup, and the first line says when it\n"
    "was built (\"# roll-up of ...\"); files catalogued since are not in it until the next\n"
    "--refresh, and when the catalogue holds another number of files than it did then (after a\n"
    "scan or an import), the first line says so (\"older than the catalogue\"; with --json,\n"
    "\"stale\": true). Without a roll-up the totals are summed from the catalogue on the spot,\n"
    "and the first line says so. --by always asks the catalogue itself.\n"
    "\n"
    "Exit status: 0 when every answer was written; 1 when the catalogue cannot be opened or\n"
    "asked, a PATH is not in it, or the output cannot be written; 2 for a bad command line,\n"
    "before the catalogue is opened.\n"
    "\n"
    "Examples:\n"
    "  tarn-du --refresh\n"
    "  tarn-du -d 1 -h                       the servers\n"
    "  tarn-du '\\\\FS01\\D$\\users' -d 1 --top 10 -h\n"
    "  tarn-du '\\\\FS01' --by owner --top 5\n"
    "  tarn-du --by year --json\n";

}  // namespace tarn::tools::du
