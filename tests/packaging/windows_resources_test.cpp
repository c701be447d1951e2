// Compiles Tembro's Windows resource script with MinGW's windres and checks the
// compiled resources: exactly one icon group with a single 1024 x 1024 32-bit
// PNG image, the version information and the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The predefined resource type numbers of Windows, declared here because the test includes no
// Windows headers.
constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;

// A file that cannot be opened gives nullopt, which keeps it apart from an empty file. Stream
// buffer iterators copy each byte, where formatted input would skip whitespace.
std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller must make sure that at + 1 lies inside b, as span indexing is not checked. The shift
// binds tighter than the |, so the bytes 0x34 0x12 give 0x1234.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// The high half is widened before the shift, since a uint16_t would be promoted to a signed int.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
// PNG stores its integers highest byte first, unlike the .res and version structures.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
// Rounds up to a multiple of 4: 33 becomes 36, and 36 stays. The result can lie past the end of
// the data, so the loops that step with it test their bound again.
size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// A UTF-16LE string ending in a zero unit at `at`; advances `at` past the zero.
// The keys and values checked here are ASCII, so units are narrowed as they are.
std::string utf16z(std::span<const uint8_t> b, size_t& at) {
  std::string text;
  // Both bytes of a unit must be there, so an odd last byte is not read.
  while (at + 1 < b.size()) {
    const uint16_t unit = le16(b, at);
    at += 2;
    if (unit == 0) return text;
    // A unit outside ASCII becomes '?' instead of losing its high byte, which could turn it into a
    // matching letter.
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  throw std::runtime_error("unterminated UTF-16 string");
}

// One entry of a .res file, named by number (a named entry is reported as such).
struct Resource {
  uint16_t type = 0;
  uint16_t id = 0;
  // Set when the type or the id is a string; that number then stays 0.
  bool named = false;
  uint16_t language = 0;
  Bytes data;
};

// Walks entries made of a header, the data and padding to 4 bytes. Fewer than 32 bytes at the end
// stop the walk without an error.
std::vector<Resource> parseRes(const Bytes& file) {
  std::vector<Resource> resources;
  size_t at = 0;
  while (at + 32 <= file.size()) {
    const size_t start = at;
    const uint32_t dataSize = le32(file, at);
    const uint32_t headerSize = le32(file, at + 4);
    // 32 bytes is the smallest header: two sizes, a numbered type and id of 4 bytes each, and 16
    // bytes of fixed fields. The sum starts from a size_t, so where that has 64 bits, two large
    // sizes cannot wrap around and pass the check.
    if (headerSize < 32 || start + headerSize + dataSize > file.size()) {
      throw std::runtime_error("truncated resource entry");
    }
    Resource r;
    size_t p = start + 8;
    // A type or id is either 0xFFFF and a number, 4 bytes together, or a zero-terminated UTF-16
    // string. Both forms move p past the field, so the type has to be read before the id.
    auto ordinal = [&](uint16_t& value) {
      if (le16(file, p) == 0xFFFF) {
        value = le16(file, p + 2);
        p += 4;
      } else {
        r.named = true;
        utf16z(file, p);
      }
    };
    ordinal(r.type);
    ordinal(r.id);
    // A string name can leave p off the 4-byte boundary where the fixed fields begin. The language
    // follows a 4-byte data version and 2 bytes of memory flags, hence p + 6.
    p = align4(p);
    r.language = le16(file, p + 6);
    // The data is located by headerSize and not by p, so the fields after the language need no
    // parsing.
    r.data.assign(file.begin() + static_cast<std::ptrdiff_t>(start + headerSize),
                  file.begin() + static_cast<std::ptrdiff_t>(start + headerSize + dataSize));
    // The first entry of every .res file is an empty marker of type 0.
    if (!(r.type == 0 && dataSize == 0)) resources.push_back(std::move(r));
    at = align4(start + headerSize + dataSize);
  }
  return resources;
}

// One node of a VS_VERSIONINFO tree.
struct VersionNode {
  std::string key;
  uint16_t valueType = 0;  // 0 binary, 1 text
  Bytes value;             // binary value bytes
  std::string text;        // text value without its terminating zero
  // std::vector may be declared with the still incomplete VersionNode, and it owns the whole
  // subtree.
  std::vector<VersionNode> children;
};

// Reads one node and, by recursion, its children. Each call gets the whole resource with an
// absolute start, because align4 pads relative to the beginning of b; a subspan that began off a
// 4-byte boundary would shift the padding.
VersionNode parseVersionNode(std::span<const uint8_t> b, size_t start) {
  const uint16_t length = le16(b, start);
  const uint16_t valueLength = le16(b, start + 2);
  // The minimum of 6 covers the three header words. It also makes the child loop below move
  // forward with each child, so it must end.
  if (length < 6 || start + length > b.size()) throw std::runtime_error("bad version node");
  VersionNode node;
  node.valueType = le16(b, start + 4);
  size_t p = start + 6;
  node.key = utf16z(b, p);
  p = align4(p);
  const size_t end = start + length;
  if (valueLength > 0) {
    if (node.valueType == 1) {
      size_t q = p;
      node.text = utf16z(b.first(end), q);
      p += size_t{valueLength} * 2;
    } else {
      node.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                        b.begin() + static_cast<std::ptrdiff_t>(p + valueLength));
      p += valueLength;
    }
  }
  // A child's length leaves out the padding behind it, so p is aligned again before each one.
  // Fewer than 6 bytes cannot hold another header and are taken as padding.
  for (p = align4(p); p + 6 <= end; p = align4(p)) {
    node.children.push_back(parseVersionNode(b, p));
    p += le16(b, p);
  }
  return node;
}

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs windres once for the suite and keeps the outcome in static members that the tests only
// read. SetUpTestSuite fills them, and SetUp checks them before each test, so a failed run stops a
// test before it looks at resources.
class WindowsResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string res = tembro::support::TestPath("TEMBRO_TEST_OUTPUT_DIR") + "/tembro.res";
    // Removes the result of an earlier run; otherwise a failing windres could leave old resources
    // to be parsed as new ones.
    std::remove(res.c_str());
    // Debian's MinGW binutils come without MinGW's compiler; the build's own
    // C compiler preprocesses the script (it includes no headers).
    const std::string command =
        shellQuote(tembro::support::TestPath("TEMBRO_TEST_WINDRES")) +
        " --preprocessor=" + shellQuote(tembro::support::TestPath("TEMBRO_TEST_RC_PREPROCESSOR")) +
        " --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED" +
        " -O res -i " + shellQuote(tembro::support::TestPath("TEMBRO_TEST_WINDOWS_RC")) + " -o " +
        shellQuote(res) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    // The pipe is read to its end before pclose, as windres would block on a full pipe. 2>&1
    // brings its error messages into the same text.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) windresOutput_ += buffer;
    windresStatus_ = pclose(pipe);
    if (auto bytes = readFile(res)) resources_ = parseRes(*bytes);
  }

  void SetUp() override {
    // Checked first, so that a failed run shows what windres printed and not just the lack of
    // resources.
    ASSERT_EQ(windresStatus_, 0) << "windres failed: " << windresOutput_;
    ASSERT_FALSE(resources_.empty()) << "windres produced no resources";
  }

  // The pointers lead into resources_ and hold because the vector does not change after
  // SetUpTestSuite.
  static std::vector<const Resource*> ofType(uint16_t type) {
    std::vector<const Resource*> found;
    for (const auto& r : resources_) {
      if (r.type == type) found.push_back(&r);
    }
    return found;
  }

  static inline std::string windresOutput_;
  // Stays -1 if popen fails and SetUpTestSuite returns early, so SetUp then fails each test.
  static inline int windresStatus_ = -1;
  static inline std::vector<Resource> resources_;
};

TEST_F(WindowsResources, HoldsOnlyIconVersionAndManifestAsLanguageNeutralNumberedEntries) {
  std::map<uint16_t, int> countByType;
  for (const auto& r : resources_) {
    EXPECT_FALSE(r.named) << "type " << r.type;
    EXPECT_EQ(r.id, 1) << "type " << r.type;
    EXPECT_EQ(r.language, 0) << "type " << r.type;
    ++countByType[r.type];
  }
  // Comparing the whole map catches a missing type, a second entry of one type and an unexpected
  // type alike.
  const std::map<uint16_t, int> expected{
      {kRtIcon, 1}, {kRtGroupIcon, 1}, {kRtVersion, 1}, {kRtManifest, 1}};
  EXPECT_EQ(countByType, expected);
}

TEST_F(WindowsResources, IconGroupHoldsOneRgbaPng1024) {
  const auto groups = ofType(kRtGroupIcon);
  const auto icons = ofType(kRtIcon);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(icons.size(), 1u);
  const Bytes& g = groups[0]->data;
  // A header of 6 bytes and 14 for each image. The entry ends in the 16-bit id of the icon
  // resource, where an .ico file has a 32-bit offset.
  ASSERT_EQ(g.size(), 6u + 14u) << "one GRPICONDIR entry";
  EXPECT_EQ(le16(g, 0), 0) << "reserved";
  EXPECT_EQ(le16(g, 2), 1) << "resource type: icon";
  EXPECT_EQ(le16(g, 4), 1) << "number of images";
  // 1024 does not fit into one byte, so the real size is checked in the PNG header below.
  EXPECT_EQ(g[6], 0) << "width byte: 0 stands for 256 pixels or more";
  EXPECT_EQ(g[7], 0) << "height byte";
  EXPECT_EQ(g[8], 0) << "colour count";
  EXPECT_EQ(le16(g, 10), 1) << "planes";
  EXPECT_EQ(le16(g, 12), 32) << "bits per pixel";
  EXPECT_EQ(le32(g, 14), icons[0]->data.size()) << "image size recorded in the group";
  EXPECT_EQ(le16(g, 18), icons[0]->id) << "image resource id";

  const Bytes& png = icons[0]->data;
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 8 bytes of signature and 25 of the first chunk: length 4, type 4, data 13, checksum 4. This
  // covers the offsets read below, the last of which is 25.
  ASSERT_GE(png.size(), 33u);
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin())) << "not a PNG image";
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), 1024u) << "width";
  EXPECT_EQ(be32(png, 20), 1024u) << "height";
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA: 4 x 8 = 32 bits per pixel";

  const auto rendered = readFile(tembro::support::TestPath("TEMBRO_TEST_ICON_1024"));
  ASSERT_TRUE(rendered.has_value()) << tembro::support::TestPath("TEMBRO_TEST_ICON_1024");
  // Compared byte for byte, so the same picture compressed in another way would fail.
  EXPECT_TRUE(png == *rendered) << "the embedded image is not the rendered icon";
}

TEST_F(WindowsResources, VersionInformation) {
  const auto versions = ofType(kRtVersion);
  ASSERT_EQ(versions.size(), 1u);
  const VersionNode root = parseVersionNode(versions[0]->data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u) << "VS_FIXEDFILEINFO";
  const Bytes& fixed = root.value;
  EXPECT_EQ(le32(fixed, 0), 0xFEEF04BDu) << "signature";
  // Each 32-bit half packs two version parts, the first in its high 16 bits: 1.0 is 0x00010000 and
  // .0.1 is 0x00000001.
  EXPECT_EQ(le32(fixed, 8), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(le32(fixed, 12), 0x00000001u) << "file version .0.1";
  EXPECT_EQ(le32(fixed, 16), 0u) << "product version 0.0";
  EXPECT_EQ(le32(fixed, 20), 0u) << "product version .0.0";
  EXPECT_EQ(le32(fixed, 36), 0x1u) << "file type: application";

  // Looked up by key, so the order of the two blocks does not matter. The pointers lead into root
  // and hold as long as it lives.
  std::map<std::string, const VersionNode*> blocks;
  for (const auto& child : root.children) blocks[child.key] = &child;
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_TRUE(blocks.count("StringFileInfo"));
  ASSERT_TRUE(blocks.count("VarFileInfo"));

  const VersionNode& strings = *blocks["StringFileInfo"];
  ASSERT_EQ(strings.children.size(), 1u) << "one string table";
  const VersionNode& table = strings.children[0];
  // Eight hex digits, four for the language and four for the code page.
  EXPECT_EQ(table.key, "00000000") << "language 0, code page 0";
  std::map<std::string, std::string> values;
  for (const auto& entry : table.children) {
    EXPECT_EQ(entry.valueType, 1) << entry.key;
    values[entry.key] = entry.text;
  }
  const std::map<std::string, std::string> expected{{"FileDescription", "Tembro.exe"},
                                                    {"ProductName", "Tembro.exe"},
                                                    {"ProductVersion", "1.0.0.1"}};
  EXPECT_EQ(values, expected);

  const VersionNode& vars = *blocks["VarFileInfo"];
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  // Two 16-bit words that must agree with the table key above. The parentheses make four zero
  // bytes; braces would make a list of the bytes 4 and 0.
  EXPECT_EQ(vars.children[0].value, Bytes(4, 0)) << "language 0, code page 0";
}

TEST_F(WindowsResources, ManifestHoldsOnlyTheAssemblyIdentity) {
  const auto manifests = ofType(kRtManifest);
  ASSERT_EQ(manifests.size(), 1u);
  const std::string xml(manifests[0]->data.begin(), manifests[0]->data.end());

  std::vector<std::string> elements;
  // A letter must follow the bracket directly, so closing tags, the XML declaration and comments
  // are not counted.
  const std::regex element(R"(<([A-Za-z][\w:.-]*))");
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
    elements.push_back((*it)[1]);
  }
  EXPECT_EQ(elements, (std::vector<std::string>{"assembly", "assemblyIdentity"})) << xml;

  // The match holds iterators into xml and no copies, so it stays valid after the lambda returns.
  // The lazy group leaves the slash of a self-closing tag out of the attribute text.
  const std::smatch identity = [&] {
    std::smatch m;
    std::regex_search(xml, m, std::regex(R"(<assemblyIdentity\s([^>]*?)/?>)"));
    return m;
  }();
  ASSERT_FALSE(identity.empty()) << xml;
  std::map<std::string, std::string> attributes;
  // A named copy, because the regex iterators below need a string that lives through the loop.
  const std::string attributeText = identity[1];
  // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
  // hence the delimiter re.
  const std::regex attribute(R"re((\w+)\s*=\s*"([^"]*)")re");
  for (std::sregex_iterator it(attributeText.begin(), attributeText.end(), attribute), end;
       it != end; ++it) {
    attributes[(*it)[1]] = (*it)[2];
  }
  const std::map<std::string, std::string> expected{{"version", "1.0.0.1"},
                                                    {"processorArchitecture", "*"},
                                                    {"name", "Tembro.exe"},
                                                    {"type", "win32"}};
  EXPECT_EQ(attributes, expected);
}

}  // namespace
