#pragma once
// The browser interface files: every file of the embedded folder "/quorvel" served by its
// exact name with the content type its name gives. Stateless; any I/O thread.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

class InterfaceServlet {
 public:
  struct Reply {
    int status = 404;
    std::string contentType;  // empty for 404
    std::string_view body;    // the embedded bytes, or empty
  };

  /// The file for a canonical request path; "/" and "" serve "/index.html". A name the
  /// folder does not hold (letter case counts) is 404 with an empty body.
  static Reply doGet(std::string_view path);
  /// The content type for a file name: the program's own table by lower-cased ending,
  /// then the standard extension table, else "application/octet-stream".
  static std::string getContentTypeFor(std::string_view name);
  /// Whether the file may be shown in a frame of the interface's own: the dashboard shows
  /// every editor page in one. The dashboard itself ("/", "/index.html") never is.
  static bool framedByDashboard(std::string_view path);
};

}  // namespace quorvel
