// Reading reports back in tests: validation against the report schema and
// XPath queries, both through xmllint (libxml2-utils). Tests that need it skip
// with a message when xmllint is not installed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace morvane::testsupport {

inline bool HaveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

#define MORVANE_REQUIRE_XMLLINT() \
  if (!::morvane::testsupport::HaveXmllint()) GTEST_SKIP() << "xmllint not installed (Debian package libxml2-utils)"

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Output (stdout and stderr) of a shell command; status receives its exit code.
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string ReportSchema() { return std::string(MORVANE_TEST_DATA) + "/xml/report.xsd"; }

// Empty when the file is valid against the report schema, else xmllint's
// messages.
inline std::string SchemaErrors(const std::string& file) {
  int status = 0;
  const std::string out =
      Capture("xmllint --noout --nonet --schema " + ShellQuote(ReportSchema()) + " " + ShellQuote(file), &status);
  return status == 0 ? std::string() : out.empty() ? "xmllint failed" : out;
}

// The string value of an XPath expression (string(...) is added).
inline std::string XPath(const std::string& file, const std::string& expr) {
  std::string out = Capture("xmllint --xpath " + ShellQuote("string(" + expr + ")") + " " + ShellQuote(file));
  if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its output with a line feed
  return out;
}

}  // namespace morvane::testsupport
