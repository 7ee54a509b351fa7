/*
 * Turns the provider's Markdown price tables into a JSON price table. fetch() downloads the
 * pricing document and hands it to parse(), which walks the rows of the standard section and goes
 * back to the same document source for a model's own page when its row has long-context prices.
 * That source checks one shared deadline before each download. An unexpected layout raises IoError
 * and ends the whole run, while a model without a cached price, or with long-context rates that do
 * not scale, is only noted under "skipped".
 */
#include "model/OpenAIPriceUpdater.h"

#include <optional>
#include <set>
#include <vector>

#include "model/OpenAIEndpoints.h"
#include "net/HttpClient.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxDocumentBytes = 1000000;
constexpr std::size_t kMaxModels = 100;
constexpr auto kOverallDeadline = std::chrono::seconds(90);
constexpr auto kDocumentTimeout = std::chrono::milliseconds(15000);

// Headers are compared whole, because parse() picks prices by cell position and relies on exactly
// this column order.
constexpr std::string_view kShortHeader = "| Model | Input | Output | Cached input |";
constexpr std::string_view kLongHeader =
    "| Model | Short context input | Short context output | Short context cached input | "
    "Short context 30m write | Short context 12h write | Long context input | Long context "
    "output | Long context cached input | Long context 30m write | Long context 12h write |";
constexpr std::string_view kContextNote = " (<272K context length)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Whether `text` at `pos` starts with the ASCII `word`, ignoring ASCII case.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view word) {
  // The subtraction is unsigned, so pos must not be past the end of text. Only the text side is
  // lower-cased, so word must be given in lower case.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (asciiLower(text[pos + i]) != word[i]) return false;
  return true;
}

// A model id: "gpt" or "o", then lower-case letters, digits, dots and dashes.
bool isModelId(std::string_view model) {
  std::string_view rest;
  if (startsWith(model, "gpt"))
    rest = model.substr(3);
  else if (startsWith(model, "o"))
    rest = model.substr(1);
  else
    return false;
  // The id becomes part of a page address in modelPageUrl, so a slash, space, percent sign or
  // question mark must not get through.
  for (char c : rest)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == '-')) return false;
  return true;
}

std::string removeAll(std::string text, std::string_view what) {
  // The search resumes at the place of the erasure, since the following text has moved there.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
  return text;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
       nl = text.find('\n', start)) {
    // The nl > start test keeps an empty line from looking back into the line before it. Both
    // "a\nb" and "a\r\nb" give "a" and "b".
    std::size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

// Splits a row whose outer bars are already cut off, so three inner bars make four cells. Empty
// cells are kept, which lets the column count be checked.
std::vector<std::string> splitCells(std::string_view inner) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t bar = inner.find('|'); bar != std::string_view::npos;
       bar = inner.find('|', start)) {
    cells.push_back(Text::trim(inner.substr(start, bar - start)));
    start = bar + 1;
  }
  cells.push_back(Text::trim(inner.substr(start)));
  return cells;
}

// The digits of the first "prompts with (more than |over |>|&gt;)<digits>K input tokens",
// ignoring ASCII case, or none.
std::optional<std::string> longContextThousands(std::string_view page) {
  static constexpr std::string_view lead = "prompts with ";
  static constexpr std::string_view tail = "k input tokens";
  // Each p or P is a possible start of the phrase; a candidate that fails partway is passed over
  // and the search goes on behind it.
  for (std::size_t i = page.find_first_of("pP"); i != std::string_view::npos;
       i = page.find_first_of("pP", i + 1)) {
    if (!matchesAt(page, i, lead)) continue;
    std::size_t p = i + lead.size();
    bool needSpace = false;
    if (matchesAt(page, p, "more than")) {
      p += 9, needSpace = true;
    } else if (matchesAt(page, p, "over")) {
      p += 4, needSpace = true;
    } else if (matchesAt(page, p, ">")) {
      p += 1;
    } else if (matchesAt(page, p, "&gt;")) {
      p += 4;
    } else {
      continue;
    }
    std::size_t spaces = p;
    while (p < page.size() && Text::isAsciiSpace(page[p])) ++p;
    // The worded forms need a space before the number, so "over272K" does not count, while ">272K"
    // does.
    if (needSpace && p == spaces) continue;
    std::size_t digits = p;
    while (p < page.size() && isDigit(page[p])) ++p;
    if (p == digits || !matchesAt(page, p, tail)) continue;
    // For "prompts with more than 272K input tokens" this is "272"; parse() multiplies it by 1000.
    return std::string(page.substr(digits, p - digits));
  }
  return std::nullopt;
}

std::int64_t parseLong(const std::string& digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    // An overflow raises InvalidArgument rather than ArithmeticError, so parse() does not treat it
    // as a model to skip and the whole update fails.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      throw InvalidArgument("For input string: \"" + digits + "\"");
  }
  return value;
}

// Refuses to start another download once the deadline has passed. It holds the updater's clock by
// reference, so it must not outlive the updater; fetch() keeps it as a local.
class DeadlineDocuments final : public OpenAIPriceUpdater::Documents {
 public:
  DeadlineDocuments(const OpenAIPriceUpdater::MonotonicClock& clock,
                    std::chrono::steady_clock::time_point deadline)
      : clock_(clock), deadline_(deadline) {}
  std::string get(const std::string& url) override {
    if (clock_() > deadline_)
      throw IoError("Pricing update timed out; existing prices are unchanged.");
    return OpenAIPriceUpdater::fetchDocument(url);
  }

 private:
  const OpenAIPriceUpdater::MonotonicClock& clock_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

OpenAIPriceUpdater::OpenAIPriceUpdater(std::string documentationHost, MonotonicClock clock)
    : host_(std::move(documentationHost)), clock_(std::move(clock)) {}

std::string OpenAIPriceUpdater::defaultHost() {
  return std::string(OpenAIEndpoints::documentation);
}

std::string OpenAIPriceUpdater::modelPageUrl(std::string_view model) const {
  return host_ + "/api/docs/models/" + std::string(model);
}

json::Object OpenAIPriceUpdater::fetch() const {
  // The deadline is fixed once, before the first download, so the pricing document and all model
  // pages share the same time budget.
  DeadlineDocuments documents(clock_, clock_() + kOverallDeadline);
  std::string markdown = documents.get(pricingDocumentUrl());
  return parse(markdown, documents);
}

std::string OpenAIPriceUpdater::fetchDocument(const std::string& url) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "text/markdown, text/plain"}};
  request.connectTimeout = kDocumentTimeout;
  request.readTimeout = kDocumentTimeout;
  // A redirect is not followed and so arrives as a status other than 200, which is refused below.
  request.followRedirects = false;
  // One byte past the limit is enough to tell a document that is too large; the status is
  // judged first, so an oversized error page still reports its status.
  request.maxBodyBytes = kMaxDocumentBytes + 1;
  request.truncateBody = true;
  net::HttpResponse response = net::HttpClient::send(request);
  if (response.status != 200)
    throw IoError("OpenAI documentation returned HTTP " + std::to_string(response.status));
  if (response.body.size() > kMaxDocumentBytes)
    throw IoError("OpenAI pricing document is too large");
  return Text::sanitizeUtf8(response.body);
}

json::Decimal OpenAIPriceUpdater::dollars(std::string_view cell) {
  auto invalid = [&] { return IoError("Invalid OpenAI price: " + std::string(cell)); };
  if (cell.size() < 2 || cell[0] != '$') throw invalid();
  std::string_view number = cell.substr(1);
  std::size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  auto allDigits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!isDigit(c)) return false;
    return true;
  };
  // Digits are required on both sides of a dot: "$5" and "$0.5" pass, "$5." and "$.5" do not.
  if (!allDigits(whole) || (dot != std::string_view::npos && !allDigits(fraction))) throw invalid();
  std::string digits = std::string(whole) + std::string(fraction);
  std::size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // The digits become one whole number, scaled by the length of the fraction. "$2.50" gives 250
  // with scale 2, and "$0.05" gives "005", cut to 5, also with scale 2.
  return json::Decimal(json::Decimal::BigInt(digits), static_cast<std::int32_t>(fraction.size()));
}

json::Object OpenAIPriceUpdater::parse(std::string_view markdown, Documents& documents) const {
  static constexpr std::string_view startMarker = "### Standard pricing data";
  static constexpr std::string_view endMarker = "### Batch pricing data";
  std::size_t start = markdown.find(startMarker);
  // A missing start marker makes end npos too, so the one test below covers both markers. The end
  // marker is searched from the start marker on, so an earlier one does not count.
  std::size_t end = start == std::string_view::npos ? start : markdown.find(endMarker, start);
  if (end == std::string_view::npos)
    throw IoError("OpenAI pricing format changed: standard section not found");
  std::size_t bodyStart = start + startMarker.size();
  std::string_view section =
      end >= bodyStart ? markdown.substr(bodyStart, end - bodyStart) : std::string_view();

  std::size_t columns = 0;  // 0: no header seen yet
  std::set<std::string> seen;
  json::Object models;
  std::vector<std::string> skipped;
  for (const std::string& raw : splitLines(section)) {
    const std::string line = Text::trim(raw);
    if (!startsWith(line, "|")) continue;
    if (line == kShortHeader) {
      columns = 4;
      continue;
    }
    if (line == kLongHeader) {
      columns = 11;
      continue;
    }
    if (startsWith(line, "| ---")) continue;
    // A row before any known header, or a header in another layout, stops the run, because its
    // prices could otherwise be read from the wrong columns.
    if (columns == 0 || startsWith(line, "| Model"))
      throw IoError("OpenAI pricing format changed: unsupported table header");
    if (line.size() < 2 || !endsWith(line, "|"))
      throw IoError("OpenAI pricing format changed: unterminated row");
    // Cuts off the first and last bar, which would otherwise add an empty cell at each end.
    std::vector<std::string> cells = splitCells(std::string_view(line).substr(1, line.size() - 2));
    if (cells.size() != columns) throw IoError("OpenAI pricing format changed: unexpected columns");

    std::string model = removeAll(cells[0], kContextNote);
    // The set spans both table layouts, so a model listed once in each is a duplicate too.
    if (!isModelId(model) || seen.count(model) || seen.size() >= kMaxModels)
      throw IoError("Unexpected, duplicate or excessive models in OpenAI pricing: " + model);
    // Recorded before the row can be skipped, so skipped models also count towards the limit and
    // towards duplicates.
    seen.insert(model);
    // A dash stands for no price and would make dollars() fail the whole run; here it costs only
    // this model.
    if (cells[3] == "-") {
      skipped.push_back(model + ": no cached-input price published");
      continue;
    }
    json::Decimal input = dollars(cells[1]);
    json::Decimal output = dollars(cells[2]);
    json::Decimal cached = dollars(cells[3]);
    json::Object entry{{"inputPerMillion", input},
                       {"cachedInputPerMillion", cached},
                       {"outputPerMillion", output}};
    if (columns == 11) {
      // Cells 6 to 8 are the long-context input, output and cached prices. The write prices in
      // cells 4, 5, 9 and 10 are not read.
      json::Decimal longInput = dollars(cells[6]);
      json::Decimal longOutput = dollars(cells[7]);
      json::Decimal longCached = dollars(cells[8]);
      try {
        // Long prices are stored as multiples of the short ones: input $2.50 and $5.00 give 2,
        // output $10.00 and $15.00 give 1.5.
        json::Decimal inMul = longInput.divide(input);
        json::Decimal outMul = longOutput.divide(output);
        // OpenAIUsage::price applies the input multiplier to cached tokens as well, so the cached
        // price must grow by the same factor: with 2, $0.25 must become $0.50.
        if (cached * inMul != longCached)
          throw ArithmeticError("Long-context cached price does not scale with the input price");
        // Fetched only after the rates have passed, so a model skipped for its rates costs no
        // download.
        std::string page = documents.get(modelPageUrl(model));
        std::optional<std::string> thousands = longContextThousands(page);
        if (!thousands) throw IoError("No explicit long-context threshold published for " + model);
        std::int64_t threshold = 0;
        // Turns the published thousands into tokens, 272 into 272000.
        if (__builtin_mul_overflow(parseLong(*thousands), std::int64_t{1000}, &threshold))
          throw ArithmeticError("Long-context threshold overflow");
        if (threshold == 0) throw IoError("Invalid long-context threshold for " + model);
        entry.set("longContextThreshold", static_cast<long long>(threshold));
        entry.set("longContextInputMultiplier", inMul);
        entry.set("longContextOutputMultiplier", outMul);
      } catch (const ArithmeticError&) {
        // Only arithmetic failures skip a single model. A failed page download or a page without a
        // threshold raises IoError, which passes through and ends the run.
        skipped.push_back(model + ": unsupported long-context rates");
        continue;
      }
    }
    models.set(model, std::move(entry));
  }
  // Also reached when every row was skipped, so an empty price table is not proposed.
  if (models.empty()) throw IoError("OpenAI pricing format changed: no supported models");
  json::Array skippedTexts;
  for (std::string& text : skipped) skippedTexts.emplace_back(std::move(text));
  return json::Object{{"currency", "USD"},
                      {"source", pricingDocumentUrl()},
                      {"models", std::move(models)},
                      {"skipped", std::move(skippedTexts)}};
}

}  // namespace quorvel
