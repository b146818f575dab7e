// The texts of the console's report forms: the two query-builder forms and the six fixed ones.
// Each is built piece by piece in the order the page shows them; the pages are written exactly
// so, including the unclosed elements browsers tolerate.
#include <string>

#include "console/bas_synchronize.h"

namespace tarn::console {

namespace {

// Two spellings of one include line, kept apart because each form has its own fixed text. The file
// type summary and stale files forms use the bare spelling, the old folders form uses neither, and
// the other forms use this one.
constexpr std::string_view kIncludeQuoted = "<!-- #include file=\"jscripts.js\" -->";
constexpr std::string_view kIncludeBare = "<!-- #include file=jscripts.js -->";
// Opens html, body and font and closes only the head, so everything a form appends after it falls
// inside that font element.
constexpr std::string_view kPageHead = "<html><head></head><body><font face=Arial size=2>";
// This and kTdRight open a cell and a font element; the text that follows has to supply the
// closing tags, as the labels in kGeneralRows do.
constexpr std::string_view kTdLeft = "<td nowrap align=left><font size=2 face=Arial>";
constexpr std::string_view kTdRight = "<td nowrap align=right><font size=2 face=Arial>";
// Opens a row, its first cell and a font element. The pieces after it close the cell, add a second
// one and end the row.
constexpr std::string_view kRowStart = "<tr><td><font size=2 face=Arial>";
constexpr std::string_view kFont2 = "<FONT SIZE=2 FACE=Arial>";

// Pieces joined with nothing between them.
std::string join(std::initializer_list<std::string_view> pieces) {
  // Nothing is escaped here, so only fixed markup is passed in. Report names are appended
  // separately, after attributeText or addressText has prepared them for their place in the page.
  // The result owns its characters, so the pieces need to live only as long as the call.
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// One filter line of the general report form. The texts are fragments that fit between the selects
// generated in generalReportForm, so their opening and closing tags must be changed together with
// that loop.
struct GeneralRow {
  // Ends with the tags that close its own cell, because the cell for the And/Or select is opened
  // right after it.
  std::string_view label;
  // Handed to AndOrSelect and OperatorSelect, and equal to the name of the row's first input,
  // which ties the three controls of a line together.
  std::string_view field;
  // Set just for the date rows, which are also the ones with a second input for the end of a
  // range, such as CreateDateEnd beside CreateDate.
  bool between;
  // Set for the file size and the dates, the values that have an order to compare by; the
  // name-like fields leave it off.
  bool lessGreater;
  // Starts by closing the operator's cell and ends by closing the row, so it has to be the last
  // fragment of a line.
  std::string_view value;
};

// The order here is the order on the page. Whichever row stands first is shown without an And/Or
// select, so moving rows also moves that gap.
constexpr GeneralRow kGeneralRows[] = {
    {"Computer Name</font></td>", "CompName", false, false,
     "</td><td><input type=text name=CompName></font></td></tr>"},
    {"Partition Name</font></td>", "PartName", false, false,
     "</td><td><input type=text name=PartName></font></td></tr>"},
    {"File Name</font></td>", "FileName", false, false,
     "</td><td><input type=text name=FileName></font></td></tr>"},
    {"File Size (MB)</font></td>", "FileSize", false, true,
     "</td><td><input type=text name=FileSize></font></td></tr>"},
    {"File Extension</font></td>", "FileExtension", false, false,
     "</td><td><input type=text name=FileExtension></font></td></tr>"},
    {"File Owner</font></td>", "FileOwner", false, false,
     "</td><td><input type=text name=FileOwner></font></td></tr>"},
    {"File Owner Domain</font></td>", "OwnerDomain", false, false,
     "</td><td><input type=text name=OwnerDomain></font></td></tr>"},
    {"Creation Date </font></td>", "CreateDate", true, true,
     "</td><td><input type=text name=CreateDate></td><td><input type=text "
     "name=CreateDateEnd></font></td></tr>"},
    {"Access Date </font></td>", "AccessDate", true, true,
     "</td><td><input type=text name=AccessDate></td><td><input type=text "
     "name=AccessDateEnd></font></td></tr>"},
    {"Modified Date </font></td>", "ModifiedDate", true, true,
     "</td><td><input type=text name=ModifiedDate></td><td><input type=text "
     "name=ModifiedDateEnd></font></td></tr>"},
};

// A shown text with the form field it belongs to. The label goes into the page unescaped, so it
// may hold markup such as &nbsp; and must already be valid HTML.
struct Labelled {
  std::string_view label;
  std::string_view name;
};

// Each name becomes an IgnoreEqualSelect in duplicateFilesForm. File name and extension are not
// listed, since the report compares them by default and the form gives them text inputs instead.
constexpr Labelled kDuplicateRows[] = {
    {"Access Time", "AccessTime"}, {"Create Time", "CreateTime"},     {"File Owner", "FileOwner"},
    {"File Size", "FileSize"},     {"Modified Time", "ModifiedTime"}, {"Partition", "Partition"},
};

// Each name goes to CheckboxInput, and the extensions in the label are only shown. The "other" box
// is not listed because a text input follows it, so multiMediaForm writes that row itself.
constexpr Labelled kMultiMediaBoxes[] = {
    {"&nbsp;CompuServe Graphics Interchange (*.gif)", "compuserve"},
    {"&nbsp;JPEG-JFIF Compliant (*.jpg, *.jif, *.jpeg)", "jpeg"},
    {"&nbsp;Paint Shop Pro Image (*.psp)", "psp"},
    {"&nbsp;Photoshop (*.psd)", "pshop"},
    {"&nbsp;Bitmap (*.bmp)", "bmp"},
    {"&nbsp;Audio File (*.wav, *.snd, *.au, *.aif, *.aifc, *.aiff)", "audio"},
    {"&nbsp;MIDI File (*.mid, *.rmi)", "midi"},
    {"&nbsp;MP3 File (*.mp3, *.m3u)", "mp3"},
    {"&nbsp;Streaming Media File (*.asf, *.asx)", "stream"},
    {"&nbsp;Movie File MPEG (*.m1v, *.mp2, *.mpa, *.mpeg)", "movies"},
    {"&nbsp;Quick Time File (*.mov, *.qt)", "quicktime"},
    {"&nbsp;Video File (*.avi)", "video"},
};

}  // namespace

// Built in three stretches: the head up to the hidden ReportName field, one table row for each
// entry of kGeneralRows, then the sorting and row limit lines. The name travels as a posted field,
// so the form's action address is the same for whatever report is asked for.
std::string generalReportForm(std::string_view reportName) {
  std::string text = join({
      kIncludeQuoted,
      kPageHead,
      "<center><img src=images/headerquerybuilder.gif border=0 alt=General Report></center><br>",
      "<p>Please enter a value for the fields you wish to filter the report by. Multiple values "
      "can ",
      "be entered for all fields except for the dates.  Separate multiple values with a "
      "comma.<br><br>  If no values are entered, all files will be returned. Please note that "
      "this ",
      " can take a considerable amount of time.</p>",
      "<form method=post action=Report.asp target=_blank>",
      "<input type=hidden name=ReportName value=",
  });
  // The text before this stops right after value=, and the text after it starts with the '>' that
  // ends the input tag. Nothing may be put between these three pieces.
  text += attributeText(reportName);
  text += join({">", "<table width=\"80%\">", "<tr>", kTdLeft, "<strong>Field</strong></font></td>",
                kTdLeft, "<strong>And/Or</strong></font></td>", kTdLeft,
                "<strong>Operator</strong></font></td><td><font size=2 "
                "face=Arial><strong>Value</strong></font></td><td></td></tr>"});
  // The first filter has nothing before it to be combined with, so its And/Or cell holds a space.
  // Later rows get the select, and both cases close the cell and open the operator's.
  bool first = true;
  for (const GeneralRow& row : kGeneralRows) {
    text += join({"<tr>", kTdLeft, row.label, kTdLeft});
    text +=
        first ? std::string("&nbsp;</font></td><td>") : AndOrSelect(row.field) + "</font></td><td>";
    // For File Size the flags are false and true, and the row's value then adds one input. For
    // Creation Date both are true, and the value adds two inputs, the start and the end.
    text += OperatorSelect(row.field, row.between, row.lessGreater);
    text += row.value;
    first = false;
  }
  // The sorting line sits in the same table as the filters, so its two selects line up under the
  // And/Or and Operator columns.
  text += join({"<tr>", kTdLeft, "Order By</font></TD>", kTdLeft});
  text += GeneralOrderBySelect();
  text += join({"</font></TD>", kTdLeft});
  text += AscDescSelect();
  text += "</font></TD></TR>";
  text += join({"<tr>", kTdLeft, "Maximum Number of Files to Display</font></TD>", kTdLeft,
                "<input type=input name=RowCount></font></TD>", kTdLeft, "&nbsp;</TD></TR>",
                "</table><br><input type=submit name=Print value=\"Display Report\"></form>",
                "</body></html>"});
  return text;
}

// The two text inputs are part of the fixed head; the refinements come from kDuplicateRows. The
// hidden ReportName field is written after the table has been closed but still inside the form, so
// it is posted along with the rest.
std::string duplicateFilesForm(std::string_view reportName) {
  std::string text = join({
      kIncludeQuoted,
      kPageHead,
      "<br><center><img src=images/headerduplicate.gif border=0 alt=Duplicate Files "
      "Report></center><br>",
      "<center>",
      "<table width=\"55%\">",
      kRowStart,
      "<p>This report defaults to files being equal by name and extension.  You can further "
      "refine this to have",
      " equality include any or all of the values listed below.  You can enter a specific file "
      "name(s) and/or extension(s)",
      " to find duplicate versions of a particular file or group of files.  Separate multiple "
      "entries with a comma.</p>",
      "</font></td></tr>",
      "</font></table><br>",
      "<form method=post action=Report.asp target=_blank><table width=\"55%\">",
      kRowStart,
      "<strong>Field</strong>",
      "</font></td>",
      kTdRight,
      "<strong>Value</strong>",
      "</font></td></tr>",
      kRowStart,
      "File Name(s)",
      "</font></td>",
      kTdRight,
      "<input type=text name=filename>",
      "</font></td></tr>",
      kRowStart,
      "File Extension(s)",
      "</font></td>",
      kTdRight,
      "<input type=text name=fileextension>",
      "</font></td></tr>",
  });
  // Every row reuses the layout of the two inputs above it, with the label on the left and the
  // control on the right, so the columns stay aligned.
  for (const Labelled& row : kDuplicateRows) {
    text += join({kRowStart, row.label, "</font></td>", kTdRight});
    text += IgnoreEqualSelect(row.name);
    text += "</font></td></tr>";
  }
  text += join({kRowStart, "Order By", "</font></td>", kTdRight});
  text += DuplicateOrderBySelect();
  text += join({"</font></td></tr>", "</table><br>", "<input type=hidden name=ReportName value="});
  text += attributeText(reportName);
  text += join(
      {">", "<input type=submit name=Print value=\"Display Report\">", "</form></html></center>"});
  return text;
}

// Takes no report name because the name is fixed in the form's action address. With no generated
// select either, the whole page is constant and one join makes it. The option texts are what the
// browser posts as sortfield and sortorder, since the options have no value attributes; changing a
// caption changes the posted value.
std::string fileTypeSummaryForm() {
  return join({
      kIncludeBare,
      kPageHead,
      "<br><br><center><font size=3 face=arial color=darkblue>File Type Summary "
      "Report</font></center><br><br>",
      "<center><table width=\"55%\">",
      "<tr><td>",
      kFont2,
      "This report displays a summary of all of the file types found in the Tarn database.",
      " It will display the Count, Average Size, and Total Space Used by each file type. ",
      " You can sort this report by File Type, File Count, Average Size or Total Space "
      "Used.</td></tr>",
      "</table><form method=post action=Report.asp?ReportName=FileTypeSummary "
      "target=_blank><table width=\"55%\">",
      "<tr><td align=left>",
      kFont2,
      "<strong>Order By</strong>",
      "</FONT>",
      "</td>",
      "<td align=right><select name=sortfield><option>File Type</option>",
      "<option>File Count</option>",
      "<option>Average Size</option>",
      "<option>Total Space Used</option></select>",
      "</td>",
      "<td align=right><select name=sortorder><option>ASC</option>",
      "<option>DESC</option></select>",
      "</td></tr>",
      "<tr><td><input type=submit name=print value=\"Display "
      "Report\"></td><td>&nbsp;</td</tr></table></center>",
  });
}

// The report name goes into the query string of the action address here, not into a hidden field,
// while the owner names and the row limit are posted. The receiving page therefore gets its input
// in two ways.
std::string filesByOwnerForm(std::string_view reportName) {
  std::string text = join({
      kIncludeQuoted,
      kPageHead,
      kCrLf,
      "<br><br><center><img src=images/headerfilesbyowner.gif border=0 alt=\"Files By "
      "Owner\"></center><br><br>",
      kCrLf,
      "<center><form method=post action=Report.asp?ReportName=",
  });
  // Uses addressText because the name becomes part of an address. The next piece starts with a
  // blank, which ends the unquoted action attribute before target.
  text += addressText(reportName);
  text += join({
      " target=_blank>",
      "<table width=55%>",
      "<tr><td><font size=2 face=Arial>Lists files by owner for the owner(s) entered. ",
      " You can enter more than one owner at a time, by separating",
      " multiple entries with a comma.</font></td></tr>",
      "</table>",
      "<table width=55%>",
      "<tr>",
      kCrLf,
      "</tr>",
      "<tr><td align=left><font size=2 face=Arial><strong>File Owner(s):</strong></font></td><td "
      "align=right><input type=text name=OwnerName></td></tr>",
      " <tr><td align=left><font size=2 face=Arial><strong>Maximum Number of Files to "
      "Display</strong></font></td><td align=right><input type=input name=RowCount></td></tr>",
      "<tr><td align=left><font size=2 face=Arial><input type=submit name=showreport "
      "value=\"Display Report\"></font></td></tr>",
      "</table>",
      "</form></center>",
      "</font></body></html>",
  });
  return text;
}

// Sends the report name as a hidden field, in a table row of its own between the size and the row
// limit. Both limits are plain text inputs, so nothing in the form checks that a number was
// entered.
std::string largestFilesForm(std::string_view reportName) {
  std::string text = join({
      kIncludeQuoted,
      kPageHead,
      "<br><br><center><img src=images/headerlargestfiles.gif border=0 alt=\"Largest Files "
      "Report\"></center><br>",
      " <center><table width=\"55%\"><tr><td><font size=2 face=Arial>This report displays a list "
      "of the largest files",
      " in descending order.  It will return files with a size",
      " greater than the value you enter below. </font></td></tr></table><br>",
      " <center><form method=post action=Report.asp target=_blank><table width=\"55%\"><tr>",
      " <td align=left><font size=2 face=Arial><strong>Find Files Larger Than "
      "(MB)</strong></font></td>",
      " <td align=right><font size=2 face=Arial><input type=input name=Size></font></td></tr>",
      " <tr><td><input type=hidden name=ReportName value=",
  });
  // The following piece begins with the '>' of this input tag and then closes the cell and the
  // row.
  text += attributeText(reportName);
  text += join({
      "></font></td></tr>",
      " <tr><td align=left><font size=2 face=Arial><strong>Maximum Number of Files to "
      "Display</strong></font></td><td align=right><input type=input name=RowCount></td></tr>",
      " <tr><td><input type=submit name=Print value=\"Display "
      "Report\"></td></tr></table></form></center>",
      " </font></body></html>",
  });
  return text;
}

// Passes the report name in the action address, as filesByOwnerForm does, and posts the boxes.
// Adding a file type to kMultiMediaBoxes adds its box to the page, but the receiving page must
// know the new name too.
std::string multiMediaForm(std::string_view reportName) {
  std::string text = join({
      kIncludeQuoted,
      kPageHead,
      kCrLf,
      "<br><br><center><img src=images/headermultimedia.gif border=0 alt=\"Multi Media "
      "Finder\"></center><br><br>",
      "<center><form method=post action=Report.asp?ReportName=",
  });
  text += addressText(reportName);
  text += join({" target=_blank><table width=\"65%\">", "<tr><td>", kFont2,
                "This report will return any or all of the file types you check below.", "</FONT>",
                "</td></tr>"});
  for (const Labelled& box : kMultiMediaBoxes) {
    text += join({"<tr><td align=left>", kFont2});
    text += CheckboxInput(box.name);
    text += join({box.label, "</FONT>", "</td></tr>"});
  }
  text += join({"<tr><td align=left>", kFont2});
  // Two fields make up this choice: the box says that other types are wanted, and Othertypes holds
  // which ones.
  text += CheckboxInput("other");
  text += join({
      "&nbsp;Other <input type=input name=Othertypes></td></tr>",
      "<tr><td>&nbsp;</td></tr><tr><td align=left>",
      kFont2,
      "Maximum Number of Files to Display &nbsp;<input type=input name=RowCount>",
      "</FONT>",
      "</td></tr>",
      "<tr><td>&nbsp;</td></tr><tr><td align=left><input type=submit name=printme "
      "value=\"Display Report\"></td></tr></table></form></center>",
      "</font></body></html>",
  });
  return text;
}

// Holds two independent forms. The first posts a date to have the data prepared, the second posts
// the report name to show the result. Submitting one does not send the fields of the other, so the
// date does not reach Report.asp from here.
std::string oldFoldersForm(std::string_view reportName, std::string_view siteAddress) {
  std::string text = join({" <html><head></head><br>", " <body bgcolor=White>", " <a href="});
  // Added exactly as given after an unquoted href=, so the caller must pass an address without
  // blanks or '>'. The blank that opens the next piece ends it.
  text += siteAddress;
  text += join({
      " target=PG><img src=images/CorvaneLogo.gif border=0 align=right></a>",
      " <br><br><br><br><center><img src=images/headeroldfolders.gif alt=\" Old Folders Report\" "
      "border=0></center><center>",
      " <form method=post action=TarnWorkhorse.asp?Action=OldFolders target=PG>",
      " <table width=\"55%\"><tr><td>Enter a date below.  Kestrin will use this date",
      " to calculate a list of folders that have not been accessed since.  Pressing the 'Display "
      "Report' button will prepare",
      " the data for display in the Old Folders report.  This can take",
      " up to several hours depending on the size of your Kestrin database",
      " and the robustness of your server. Upon completion the report will "
      "appear.</td></tr></table>",
      " <table width=\"55%\"><tr><td></td></tr>",
      " <tr><td>Date </td><td><input type=input name=Date></td></tr>",
      " <tr><td><input type=submit name=Print value=\"Generate Data\"></td></tr>",
      " </form><tr><td><form method=post action=Report.asp target=_blank><input type=submit "
      "name=Print value=\"Display Report\"></td><td>",
      " <input type=hidden name=ReportName value=",
  });
  // Belongs to the second form only; the form that prepares the data has no use for the name.
  text += attributeText(reportName);
  text += "></td></tr></form></table></center></body></html>";
  return text;
}

// Cut into three stretches by the two generated parts, the sort select and the report name. Each
// stretch leaves its last cell open for the part that follows, so they cannot be reordered.
std::string staleFilesForm(std::string_view reportName) {
  std::string text = join({
      kIncludeBare,
      kPageHead,
      "<br><br><center><img src=images/headerstalefiles.gif border=0 alt=\"Stale Files "
      "Report\"><center><br><br>",
      "<center><table width=\"55%\">",
      "<tr><td>",
      kFont2,
      "This report displays a list of files that have not been accessed since",
      " the date entered below.  You can sort by Access Date or File Size, and choose the "
      "maximum",
      " number of files to return.",
      "</FONT>",
      "</td></tr>",
      "</table><form method=post action=Report.asp target=_blank><table width=\"55%\">",
      "<tr><td align=left>",
      kFont2,
      "<strong>Stale Date </strong>",
      "</FONT>",
      "</td><td align=right><input type=input name=StaleDate WIDTH=141></tr>",
      "<tr><td align=left>",
      kFont2,
      "<strong>Order By</strong>",
      "</FONT>",
      "</td><td align=right>",
      kFont2,
  });
  // Goes into the cell and font element opened by the last two pieces above; the next stretch
  // closes both.
  text += StaleOrderBySelect();
  text += join({
      "</FONT>",
      "</td></tr>",
      "<tr><td align=left>",
      kFont2,
      "<strong>Maximum Number of Files to Display</strong>",
      "</FONT>",
      "</td><td align=right><input type=input name=RowCount></td></tr>",
      "<tr><td>",
      kFont2,
      "<input type=hidden name=ReportName value=",
  });
  // The hidden field shares a row with an empty second cell, ahead of the submit button's row.
  text += attributeText(reportName);
  text += join({">", "</FONT>", "</td><td>&nbsp;</td</tr>", "<tr><td>", kFont2,
                "<input type=submit name=print value=\"Display Report\">", "</FONT>",
                "</td><td>&nbsp;</td</tr></table></center>"});
  return text;
}

}  // namespace tarn::console
