#include "web/InterfaceServlet.h"

#include <utility>

#include "util/Resources.h"
#include "util/Text.h"

namespace quorvel {
namespace {

constexpr std::pair<std::string_view, std::string_view> kOwnTypes[] = {
    {".html", "text/html"},        {".htm", "text/html"},        {".txt", "text/plain"},
    {".css", "text/css"},          {".js", "text/javascript"},   {".jpg", "image/jpeg"},
    {".jpe", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
    {".png", "image/png"},         {".svg", "image/svg+xml"},    {".bmp", "image/x-ms-bmp"},
    {".mp3", "audio/mpeg3"},       {".zip", "application/zip"},  {".pdf", "application/pdf"},
    {".xml", "text/xml"},          {".mid", "audio/midi"},       {".midi", "audio/midi"},
    {".tar", "application/x-tar"}, {".ico", "image/x-icon"},     {".avi", "video/x-msvideo"},
    {".mp4", "video/mp4"},         {".mkv", "video/x-matroska"}, {".mov", "video/quicktime"},
    {".wmv", "video/x-ms-wmv"},    {".3gp", "video/3gpp"},
};

// The standard extension table behind the program's own; extensions as written.
constexpr std::pair<std::string_view, std::string_view> kStandardTypes[] = {
    {"json", "application/json"}, {"map", "application/json"}, {"csv", "text/csv"},
    {"md", "text/markdown"},      {"webp", "image/webp"},      {"avif", "image/avif"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},      {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},         {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"gz", "application/gzip"},  {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},         {"webm", "video/webm"},      {"mjs", "text/javascript"},
};

}  // namespace

bool InterfaceServlet::framedByDashboard(std::string_view path) {
  return !(path.empty() || path == "/" || path == "/index.html");
}

std::string InterfaceServlet::getContentTypeFor(std::string_view name) {
  const std::string lower = Text::asciiLower(name);
  // Matched against the lower-cased name, so "LOGO.PNG" is image/png; a hit here wins over the
  // standard table.
  for (const auto& [ending, type] : kOwnTypes)
    if (Text::endsWith(lower, ending)) return std::string(type);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Cut from the name as written: "data.json" matches, "DATA.JSON" falls to the default. A dot
    // in a folder, as in "/v1.2/readme", gives "2/readme", which matches nothing.
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [ext, type] : kStandardTypes)
      if (ext == extension && !type.empty()) return std::string(type);
  }
  return "application/octet-stream";
}

InterfaceServlet::Reply InterfaceServlet::doGet(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  Reply reply;
  // The path brings its own leading slash: "/app.js" becomes "/quorvel/app.js". Just the root gets
  // an index page; "/sub/" is looked up as it stands.
  auto file = Resources::find("/quorvel" + std::string(path));
  // A miss returns the Reply with its defaults, 404 with no type or body.
  if (!file) return reply;
  reply.status = 200;
  reply.contentType = getContentTypeFor(path) + "; charset=UTF-8";
  reply.body = *file;
  return reply;
}

}  // namespace quorvel
