// The report forms as the console's pages must receive them, written out piece by piece with the
// report name as it lands in the page (`name`), for the byte-for-byte comparisons.
#pragma once

#include <string>

namespace tarn::console::expected {

// Builds the page in order: heading, hidden report name, one filter row per field, sorting, row
// limit and submit button. The name is inserted exactly as passed, without quotes or escaping, so
// the caller supplies it in its final form. Letter case, blanks and tag spelling all count in the
// comparison, so none of the text can be tidied on its own.
inline std::string generalForm(const std::string& name) {
  // Opens a cell and its font element together; the closing tags come from whichever piece is
  // added after it.
  const std::string td = "<td nowrap align=left><font size=2 face=Arial>";
  // The field name is appended to a fixed prefix for both id and name, so "PartName" gives
  // AndOrPartName. AND comes first and is therefore what a browser preselects.
  auto andOrSelect = [](const std::string& f) {
    return "<SELECT id=AndOr" + f + " name=AndOr" + f +
           "><OPTION><FONT SIZE=2 FACE=Arial>AND</FONT></OPTION><OPTION><FONT SIZE=2 "
           "FACE=Arial>OR</FONT></OPTION></select>";
  };
  // Builds the operator list, named Equal plus the field. The extra options go in after = and <>,
  // ahead of the closing tag; text fields pass an empty string and offer only those two. The angle
  // brackets are expected raw, not as entities.
  auto equal = [](const std::string& f, const std::string& extra) {
    return "<SELECT id=Equal" + f + " name=Equal" + f + "><OPTION>=</OPTION><OPTION><></OPTION>" +
           extra + "</select>";
  };
  // Used alone for the file size, and as the tail of the date operators.
  const std::string lessGreater = "<OPTION><</OPTION><OPTION>></OPTION>";
  // Together with the two fixed options, a date row offers =, <>, Between, < and >, in that order.
  const std::string dates = "<OPTION>Between</OPTION>" + lessGreater;
  // Joins label, and/or list and operator list, then leaves the rest of the row to `value`. That
  // argument must come from box or twoBoxes, because the operator cell is still open when it is
  // added.
  auto row = [&](const std::string& label, const std::string& field, const std::string& extra,
                 const std::string& value) {
    // Labels are copied as given, so the trailing blank in "Creation Date " is part of the
    // expected page.
    return "<tr>" + td + label + "</font></td>" + td + andOrSelect(field) + "</font></td><td>" +
           equal(field, extra) + value;
  };
  // Starts by closing the operator cell that row left open and ends by closing the table row, so
  // it is always the last piece of a row.
  auto box = [](const std::string& f) {
    return "</td><td><input type=text name=" + f + "></font></td></tr>";
  };
  // For dates: the second box is named after the field plus End, for example CreateDate and
  // CreateDateEnd, which gives the Between operator its two limits. It adds a fifth cell to the
  // row.
  auto twoBoxes = [](const std::string& f) {
    return "</td><td><input type=text name=" + f + "></td><td><input type=text name=" + f +
           "End></font></td></tr>";
  };
  // Neighbouring literals are joined by the compiler, and + appears only next to a std::string,
  // since two bare literals can't be added. The heading row ends in an empty fifth cell, which
  // lines up with the second date box. Computer Name is put together from equal and box directly,
  // because row would give it an and/or list. Sort field and direction are two separate lists
  // here, OrderBy and AscDesc, with DESC first.
  return "<!-- #include file=\"jscripts.js\" -->"
         "<html><head></head><body><font face=Arial size=2>"
         "<center><img src=images/headerquerybuilder.gif border=0 alt=General "
         "Report></center><br>"
         "<p>Please enter a value for the fields you wish to filter the report by. Multiple "
         "values can be entered for all fields except for the dates.  Separate multiple values "
         "with a comma.<br><br>  If no values are entered, all files will be returned. Please "
         "note that this  can take a considerable amount of time.</p>"
         "<form method=post action=Report.asp target=_blank>"
         "<input type=hidden name=ReportName value=" +
         name +
         ">"
         "<table width=\"80%\"><tr>" +
         td + "<strong>Field</strong></font></td>" + td + "<strong>And/Or</strong></font></td>" +
         td +
         "<strong>Operator</strong></font></td><td><font size=2 "
         "face=Arial><strong>Value</strong></font></td><td></td></tr>"
         // The first row has no and/or select.
         "<tr>" +
         td + "Computer Name</font></td>" + td + "&nbsp;</font></td><td>" + equal("CompName", "") +
         box("CompName") + row("Partition Name", "PartName", "", box("PartName")) +
         row("File Name", "FileName", "", box("FileName")) +
         row("File Size (MB)", "FileSize", lessGreater, box("FileSize")) +
         row("File Extension", "FileExtension", "", box("FileExtension")) +
         row("File Owner", "FileOwner", "", box("FileOwner")) +
         row("File Owner Domain", "OwnerDomain", "", box("OwnerDomain")) +
         row("Creation Date ", "CreateDate", dates, twoBoxes("CreateDate")) +
         row("Access Date ", "AccessDate", dates, twoBoxes("AccessDate")) +
         row("Modified Date ", "ModifiedDate", dates, twoBoxes("ModifiedDate")) + "<tr>" + td +
         "Order By</font></TD>" + td +
         "<SELECT id=OrderBy name=OrderBy>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Size</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Name</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Extension</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Access Date</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Create Date</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Modified Date</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Partition Name</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Owner</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Owner Domain</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Computer Name</FONT></OPTION>"
         "</select></font></TD>" +
         td +
         "<SELECT id=AscDesc name=AscDesc><OPTION>DESC</OPTION><OPTION>ASC</OPTION></select>"
         "</font></TD></TR>"
         "<tr>" +
         td + "Maximum Number of Files to Display</font></TD>" + td +
         "<input type=input name=RowCount></font></TD>" + td +
         "&nbsp;</TD></TR>"
         "</table><br><input type=submit name=Print value=\"Display Report\"></form>"
         "</body></html>";
}

// Takes optional names and extensions, then one choice per further property that duplicates may
// have to share. Its text boxes are called filename and fileextension in lower case, unlike
// FileName and FileExtension in the general form, so the names can't be swapped between the two.
inline std::string duplicateForm(const std::string& name) {
  // Opens the table row, its first cell and the font together; each label that follows closes the
  // cell.
  const std::string row = "<tr><td><font size=2 face=Arial>";
  // The second cell of a row, aligned right; it too leaves its font open for the next piece to
  // close.
  const std::string right = "<td nowrap align=right><font size=2 face=Arial>";
  // Makes a whole row, unlike equal in the general form, which makes only the list. The naming is
  // the same, so "FileSize" gives EqualFileSize, but the values are Ignore and Equal instead of
  // operators.
  auto ignoreEqual = [&](const std::string& label, const std::string& f) {
    // Ignore is first and so preselected: an untouched form compares by name and extension only,
    // as the page's text says.
    return row + label + "</font></td>" + right + "<SELECT id=Equal" + f + " name=Equal" + f +
           "><OPTION>Ignore</OPTION><OPTION>Equal</OPTION></select></font></td></tr>";
  };
  // Sorting is one list whose entries hold both field and direction, such as "File Size DESC", so
  // there is no separate direction list. The hidden report name comes after the table, just before
  // the submit button, and not at the top of the form as in the general page.
  return "<!-- #include file=\"jscripts.js\" -->"
         "<html><head></head><body><font face=Arial size=2>"
         "<br><center><img src=images/headerduplicate.gif border=0 alt=Duplicate Files "
         "Report></center><br>"
         "<center><table width=\"55%\">" +
         row +
         "<p>This report defaults to files being equal by name and extension.  You can further "
         "refine this to have equality include any or all of the values listed below.  You can "
         "enter a specific file name(s) and/or extension(s) to find duplicate versions of a "
         "particular file or group of files.  Separate multiple entries with a comma.</p>"
         "</font></td></tr></font></table><br>"
         "<form method=post action=Report.asp target=_blank><table width=\"55%\">" +
         row + "<strong>Field</strong></font></td>" + right +
         "<strong>Value</strong></font></td></tr>" + row + "File Name(s)</font></td>" + right +
         "<input type=text name=filename></font></td></tr>" + row +
         "File Extension(s)</font></td>" + right +
         "<input type=text name=fileextension></font></td></tr>" +
         ignoreEqual("Access Time", "AccessTime") + ignoreEqual("Create Time", "CreateTime") +
         ignoreEqual("File Owner", "FileOwner") + ignoreEqual("File Size", "FileSize") +
         ignoreEqual("Modified Time", "ModifiedTime") + ignoreEqual("Partition", "Partition") +
         row + "Order By</font></td>" + right +
         "<SELECT id=OrderBy name=OrderBy>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Size DESC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Size ASC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Count DESC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Count ASC</FONT></OPTION>"
         "</select></font></td></tr>"
         "</table><br>"
         "<input type=hidden name=ReportName value=" +
         name +
         ">"
         "<input type=submit name=Print value=\"Display Report\">"
         "</form></html></center>";
}

// Needs no name argument, because the report name is fixed text in the form's action. Sorting goes
// out as two values, sortfield and sortorder, with File Type and ASC preselected.
inline std::string fileTypeSummaryForm() {
  // The include line has no quotes around the file name here, as in the stale files page; the
  // other pages that include the script do quote it. The comparison sees that difference.
  return "<!-- #include file=jscripts.js -->"
         "<html><head></head><body><font face=Arial size=2>"
         "<br><br><center><font size=3 face=arial color=darkblue>File Type Summary "
         "Report</font></center><br><br>"
         "<center><table width=\"55%\"><tr><td><FONT SIZE=2 FACE=Arial>"
         "This report displays a summary of all of the file types found in the Tarn database."
         " It will display the Count, Average Size, and Total Space Used by each file type. "
         " You can sort this report by File Type, File Count, Average Size or Total Space "
         "Used.</td></tr>"
         "</table><form method=post action=Report.asp?ReportName=FileTypeSummary "
         "target=_blank><table width=\"55%\">"
         "<tr><td align=left><FONT SIZE=2 FACE=Arial><strong>Order By</strong></FONT></td>"
         "<td align=right><select name=sortfield><option>File Type</option><option>File "
         "Count</option><option>Average Size</option><option>Total Space "
         "Used</option></select></td>"
         "<td align=right><select name=sortorder><option>ASC</option><option>DESC</option>"
         "</select></td></tr>"
         "<tr><td><input type=submit name=print value=\"Display "
         "Report\"></td><td>&nbsp;</td</tr></table></center>";
}

// The report name travels in the query string of the form's action and not in a hidden field, so
// it reaches Report.asp apart from the posted OwnerName and RowCount.
inline std::string filesByOwnerForm(const std::string& name) {
  // The carriage return and line feed pairs occur at exactly three places and are part of the
  // expected bytes; the rest of the page has no line breaks. The blank before target ends the
  // unquoted action value, so it has to stay directly after the name.
  return "<!-- #include file=\"jscripts.js\" -->"
         "<html><head></head><body><font face=Arial size=2>\r\n"
         "<br><br><center><img src=images/headerfilesbyowner.gif border=0 alt=\"Files By "
         "Owner\"></center><br><br>\r\n"
         "<center><form method=post action=Report.asp?ReportName=" +
         name +
         " target=_blank>"
         "<table width=55%>"
         "<tr><td><font size=2 face=Arial>Lists files by owner for the owner(s) entered. "
         " You can enter more than one owner at a time, by separating"
         " multiple entries with a comma.</font></td></tr>"
         "</table><table width=55%><tr>\r\n</tr>"
         "<tr><td align=left><font size=2 face=Arial><strong>File "
         "Owner(s):</strong></font></td><td align=right><input type=text "
         "name=OwnerName></td></tr>"
         " <tr><td align=left><font size=2 face=Arial><strong>Maximum Number of Files to "
         "Display</strong></font></td><td align=right><input type=input name=RowCount></td></tr>"
         "<tr><td align=left><font size=2 face=Arial><input type=submit name=showreport "
         "value=\"Display Report\"></font></td></tr>"
         "</table></form></center></font></body></html>";
}

// Posts a lower size limit in megabytes as Size and a row limit as RowCount, with the report name
// in a hidden field. There is no sort choice, since the page promises descending size.
inline std::string largestFilesForm(const std::string& name) {
  // Many pieces begin with a blank inside the quotes. Those blanks are part of the page, so
  // rejoining or rewrapping the literals must keep them.
  return "<!-- #include file=\"jscripts.js\" -->"
         "<html><head></head><body><font face=Arial size=2>"
         "<br><br><center><img src=images/headerlargestfiles.gif border=0 alt=\"Largest Files "
         "Report\"></center><br>"
         " <center><table width=\"55%\"><tr><td><font size=2 face=Arial>This report displays a "
         "list of the largest files in descending order.  It will return files with a size "
         "greater than the value you enter below. </font></td></tr></table><br>"
         " <center><form method=post action=Report.asp target=_blank><table "
         "width=\"55%\"><tr>"
         " <td align=left><font size=2 face=Arial><strong>Find Files Larger Than "
         "(MB)</strong></font></td>"
         " <td align=right><font size=2 face=Arial><input type=input "
         "name=Size></font></td></tr>"
         " <tr><td><input type=hidden name=ReportName value=" +
         name +
         "></font></td></tr>"
         " <tr><td align=left><font size=2 face=Arial><strong>Maximum Number of Files to "
         "Display</strong></font></td><td align=right><input type=input name=RowCount></td></tr>"
         " <tr><td><input type=submit name=Print value=\"Display "
         "Report\"></td></tr></table></form></center>"
         " </font></body></html>";
}

// Offers one check box per group of media types plus a free entry. As in the files by owner page,
// the report name goes in the action's query string.
inline std::string multiMediaForm(const std::string& name) {
  // Unlike the text box helper in the general form, this makes a complete row holding a check box
  // and its caption.
  auto box = [](const std::string& n, const std::string& caption) {
    // With no value attribute, a ticked box is posted as "on" and an unticked one isn't posted at
    // all, so the receiver can tell them apart by the name alone.
    return "<tr><td align=left><FONT SIZE=2 FACE=Arial><INPUT TYPE=CHECKBOX NAME=" + n + ">" +
           caption + "</FONT></td></tr>";
  };
  // The captions bring their own leading &nbsp; and list the extensions for the reader; what gets
  // posted is the short name, such as "jpeg" for three extensions. The "other" box is written out
  // by hand because a text box, Othertypes, shares its cell. A single line break follows the
  // body's opening font tag.
  return "<!-- #include file=\"jscripts.js\" -->"
         "<html><head></head><body><font face=Arial size=2>\r\n"
         "<br><br><center><img src=images/headermultimedia.gif border=0 alt=\"Multi Media "
         "Finder\"></center><br><br>"
         "<center><form method=post action=Report.asp?ReportName=" +
         name +
         " target=_blank><table width=\"65%\">"
         "<tr><td><FONT SIZE=2 FACE=Arial>This report will return any or all of the file types "
         "you check below.</FONT></td></tr>" +
         box("compuserve", "&nbsp;CompuServe Graphics Interchange (*.gif)") +
         box("jpeg", "&nbsp;JPEG-JFIF Compliant (*.jpg, *.jif, *.jpeg)") +
         box("psp", "&nbsp;Paint Shop Pro Image (*.psp)") +
         box("pshop", "&nbsp;Photoshop (*.psd)") + box("bmp", "&nbsp;Bitmap (*.bmp)") +
         box("audio", "&nbsp;Audio File (*.wav, *.snd, *.au, *.aif, *.aifc, *.aiff)") +
         box("midi", "&nbsp;MIDI File (*.mid, *.rmi)") +
         box("mp3", "&nbsp;MP3 File (*.mp3, *.m3u)") +
         box("stream", "&nbsp;Streaming Media File (*.asf, *.asx)") +
         box("movies", "&nbsp;Movie File MPEG (*.m1v, *.mp2, *.mpa, *.mpeg)") +
         box("quicktime", "&nbsp;Quick Time File (*.mov, *.qt)") +
         box("video", "&nbsp;Video File (*.avi)") +
         "<tr><td align=left><FONT SIZE=2 FACE=Arial><INPUT TYPE=CHECKBOX NAME=other>&nbsp;Other "
         "<input type=input name=Othertypes></td></tr>"
         "<tr><td>&nbsp;</td></tr><tr><td align=left><FONT SIZE=2 FACE=Arial>Maximum Number of "
         "Files to Display &nbsp;<input type=input name=RowCount></FONT></td></tr>"
         "<tr><td>&nbsp;</td></tr><tr><td align=left><input type=submit name=printme "
         "value=\"Display Report\"></td></tr></table></form></center>"
         "</font></body></html>";
}

// Holds two forms for two steps. The first posts Date to TarnWorkhorse.asp with Action=OldFolders
// to prepare the data; the second posts only the report name to Report.asp to show it. `site`
// becomes the address behind the logo and is inserted unquoted, just as `name` is.
inline std::string oldFoldersForm(const std::string& name, const std::string& site) {
  // This page has no script include line and begins with a blank, so it can't share an opening
  // with the others. Both submit buttons are named Print and differ only in their captions. The
  // first form opens in the window called PG, the second in a new one.
  return " <html><head></head><br>"
         " <body bgcolor=White>"
         " <a href=" +
         site +
         " target=PG><img src=images/CorvaneLogo.gif border=0 align=right></a>"
         " <br><br><br><br><center><img src=images/headeroldfolders.gif alt=\" Old Folders "
         "Report\" border=0></center><center>"
         " <form method=post action=TarnWorkhorse.asp?Action=OldFolders target=PG>"
         " <table width=\"55%\"><tr><td>Enter a date below.  Kestrin will use this date"
         " to calculate a list of folders that have not been accessed since.  Pressing the "
         "'Display Report' button will prepare"
         " the data for display in the Old Folders report.  This can take"
         " up to several hours depending on the size of your Kestrin database"
         " and the robustness of your server. Upon completion the report will "
         "appear.</td></tr></table>"
         " <table width=\"55%\"><tr><td></td></tr>"
         " <tr><td>Date </td><td><input type=input name=Date></td></tr>"
         " <tr><td><input type=submit name=Print value=\"Generate Data\"></td></tr>"
         " </form><tr><td><form method=post action=Report.asp target=_blank><input "
         "type=submit name=Print value=\"Display Report\"></td><td>"
         " <input type=hidden name=ReportName value=" +
         name + "></td></tr></form></table></center></body></html>";
}

// Posts a cut-off date, a sort choice and a row limit, with the report name in a hidden field near
// the end of the form.
inline std::string staleFilesForm(const std::string& name) {
  // Field and direction share one list, as in the duplicate files page. "Access Date ASC" comes
  // first, so the files untouched for longest lead unless the user picks another order.
  return "<!-- #include file=jscripts.js -->"
         "<html><head></head><body><font face=Arial size=2>"
         "<br><br><center><img src=images/headerstalefiles.gif border=0 alt=\"Stale Files "
         "Report\"><center><br><br>"
         "<center><table width=\"55%\"><tr><td><FONT SIZE=2 FACE=Arial>"
         "This report displays a list of files that have not been accessed since"
         " the date entered below.  You can sort by Access Date or File Size, and choose the "
         "maximum number of files to return."
         "</FONT></td></tr>"
         "</table><form method=post action=Report.asp target=_blank><table width=\"55%\">"
         "<tr><td align=left><FONT SIZE=2 FACE=Arial><strong>Stale Date </strong></FONT></td>"
         "<td align=right><input type=input name=StaleDate WIDTH=141></tr>"
         "<tr><td align=left><FONT SIZE=2 FACE=Arial><strong>Order By</strong></FONT></td>"
         "<td align=right><FONT SIZE=2 FACE=Arial>"
         "<SELECT id=OrderBy name=OrderBy WIDTH=141>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Access Date ASC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>Access Date DESC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Size ASC</FONT></OPTION>"
         "<OPTION><FONT SIZE=2 FACE=Arial>File Size DESC</FONT></OPTION>"
         "</select></FONT></td></tr>"
         "<tr><td align=left><FONT SIZE=2 FACE=Arial><strong>Maximum Number of Files to "
         "Display</strong></FONT></td><td align=right><input type=input name=RowCount></td></tr>"
         "<tr><td><FONT SIZE=2 FACE=Arial><input type=hidden name=ReportName value=" +
         name +
         "></FONT></td><td>&nbsp;</td</tr>"
         "<tr><td><FONT SIZE=2 FACE=Arial><input type=submit name=print value=\"Display "
         "Report\"></FONT></td><td>&nbsp;</td</tr></table></center>";
}

}  // namespace tarn::console::expected
