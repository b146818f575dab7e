// Scripts of the console's report forms. The forms reach the browser with this file named only in
// a comment, so nothing here is needed for them to work.
