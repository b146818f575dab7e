// The HTML tarn-console writes around what the components write: the escaping of every text it
// shows, the form token it inserts into the components' forms, the frame of its own pages and the
// inline SVG bar charts of the report page. Pure text routines, used by the console's pages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::web {

// Safe inside HTML text and double-quoted attribute values.
std::string escape(std::string_view text);

// A text a component returned, for showing: escaped like any text, after which the few fixed
// pieces of markup the components put into their texts (line breaks, paragraphs, a non-breaking
// blank) work again. Nothing a user typed can become anything but those pieces.
std::string componentText(std::string_view text);

// `html` with `<input type=hidden name=TarnToken value=TOKEN>` right after the opening tag of
// every form in it, the rest of the text as it was. The token is hexadecimal, so it needs no
// quoting. A "<form" inside a comment or a script is not told apart: the components write none.
std::string insertToken(std::string_view html, std::string_view token);

// A page a component wrote, with the console's link home and logout button (as on the console's
// own pages) right after its opening body tag, or first when it has none.
std::string withConsoleNav(std::string_view html);

// A whole page of the console's own: a title, the body, and for a logged-in user a link home and
// a logout button (whose form gets its token like every other form).
std::string consolePage(std::string_view title, std::string_view body, bool loggedIn);

// A horizontal bar chart as inline SVG: one bar a label, the longest bar for the largest value,
// each bar's value written beside it as `valueText` gives it. Empty bars are left out.
struct Bar {
  std::string label;
  double value = 0;
};
std::string barChart(std::string_view title, const std::vector<Bar>& bars,
                     std::string (*valueText)(double));

// A size in bytes for people: "512 B", "1.5 KB", "2.0 MB", "3.2 GB".
std::string sizeText(double bytes);

}  // namespace tarn::web
