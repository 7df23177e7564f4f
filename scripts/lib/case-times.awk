# The cases of a JUnit-style XML report (gtest's --gtest_output=xml, ctest's
# --output-junit), one line each: "SECONDS STATUS NAME", STATUS being passed,
# failed or skipped.  Each <testcase> element opens on a line of its own in
# both reports; a failure or a skip is a child element, or gtest's result
# attribute.
function attribute(line, name,    m) {
  if (match(line, " " name "=\"[^\"]*\"")) {
    m = substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
    return m
  }
  return ""
}
function flush() {
  if (name != "") printf "%.2f %s %s\n", time, status, name
  name = ""
}
/<testcase / {
  flush()
  name = attribute($0, "name")
  suite = attribute($0, "classname")
  if (suite != "" && suite != name) name = suite "." name
  time = attribute($0, "time") + 0
  status = "passed"
  if (attribute($0, "result") == "skipped" || attribute($0, "status") == "notrun" ||
      attribute($0, "status") == "disabled") status = "skipped"
}
name != "" && /<failure|<error/ { status = "failed" }
name != "" && /<skipped/ { if (status != "failed") status = "skipped" }
END { flush() }
