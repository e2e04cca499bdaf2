/*
 * Tests SearchMatcher and CheckKeywordText, then ResultSet::RunSearch over whole catalogues.
 * Keyword text splits at ';' into substring parts and "*.ext" suffix patterns. A node matches when
 * its name, size and dates all pass, and MatchNode records the result in the node's kSearchMatch
 * flag. Every filter starts from DefaultSearchFilter with the fixed day kToday, so the results
 * never depend on the clock.
 */
#include "catalogue/search.h"

#include <gtest/gtest.h>

#include "carve/file_types.h"
#include "tests/catalogue/result_rows.h"

namespace vorsa {
namespace {

using test::Time;
using Names = std::set<std::string>;

// A fixed "today" keeps the end-of-day bounds of the default filter reproducible.
constexpr PackedTime kToday = Time(2026, 12, 11);

// Builds a file node; by default it was created and modified on 2019-03-07 and holds 1000 bytes.
NodeValue File(std::string name, PackedTime created = Time(2019, 3, 7), uint64_t size = 1000,
              PackedTime modified = Time(2019, 3, 7)) {
  NodeValue node;
  node.name = std::move(name);
  node.SetKind(NodeKind::File);
  node.created = created;
  node.modified = modified;
  node.size = size;
  return node;
}

SearchFilter WithKeywords(std::string keywords) {
  SearchFilter filter = DefaultSearchFilter(kToday);
  filter.keywords = std::move(keywords);
  return filter;
}

// The node is taken by value, so MatchNode marks a copy; the result is read back from that copy's
// kSearchMatch flag.
bool Matches(const SearchMatcher& matcher, NodeValue node) {
  matcher.MatchNode(node, node.name);
  return (node.flags & FileNode::kSearchMatch) != 0;
}

TEST(SearchMatcher, KeywordsSplitIntoPatternsAndParts) {
  struct Case {
    const char* text;
    std::vector<std::string> substrings;
    std::vector<std::string> suffixes;
  };
  const Case cases[] = {
      {" *.JPG;report; ", {"report"}, {".JPG"}},
      {";;a;;b", {"a", "b"}, {}},
      {"\t*.;*.x", {"*."}, {".x"}},  // "*." alone is too short to be a pattern
      {"a; b", {"a", " b"}, {}},      // parts keep their inner blanks
      {"  ", {}, {}},
  };
  for (const Case& c : cases) {
    // Leading and trailing blanks and empty parts are dropped. A part starting with "*." longer
    // than two characters becomes a suffix without its star.
    const SearchMatcher matcher(WithKeywords(c.text));
    EXPECT_EQ(matcher.substringKeys(), c.substrings) << c.text;
    EXPECT_EQ(matcher.suffixKeys(), c.suffixes) << c.text;
  }
}

TEST(SearchMatcher, NamesMatchPartsAndEndingsWithoutAsciiCase) {
  // Substrings and suffixes are compared ignoring ASCII case, so "Report.docx" matches "report"
  // and "IMG_0001.jpg" matches ".JPG".
  const SearchMatcher matcher(WithKeywords(" *.JPG;report; "));
  struct Case {
    NodeValue node;
    bool matches;
  };
  const Case cases[] = {
      {File("IMG_0001.jpg"), true},
      {File("Report.docx"), true},
      {File("photo.jpeg"), false},
      {File(".jpg"), true},
      {File("JPG"), false},  // shorter than the ending
      // An unknown creation time lets a file pass the date test only: the
      // name still has to match.
      {File("photo.jpeg", 0), false},
      {File("old REPORT.txt", 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(matcher, c.node), c.matches) << c.node.name << " " << c.node.created;
}

TEST(SearchMatcher, SizeAndDateRanges) {
  const SearchMatcher matcher(DefaultSearchFilter(kToday));
  struct Case {
    const char* what;
    NodeValue node;
    bool matches;
  };
  // Sizes are checked in whole KiB against maxSizeKiB, which equals 128 GiB (0x8000000 KiB). So
  // 1023 bytes count as 0 KiB, and 1 KiB more than 128 GiB fails. 4 TiB is 2^32 KiB, which a
  // 32-bit count would wrap to 0.
  const uint64_t gib = uint64_t{1} << 30;
  const Case cases[] = {
      {"1023 bytes are 0 KiB", File("a", Time(2019, 1, 1), 1023), true},
      {"128 GiB", File("a", Time(2019, 1, 1), 128 * gib), true},
      {"128 GiB + 1 KiB", File("a", Time(2019, 1, 1), 128 * gib + 1024), false},
      {"4 TiB must not wrap to 0 KiB", File("a", Time(2019, 1, 1), 4096 * gib), false},
      {"unknown creation time", File("a", 0, 10, 0), true},
      {"last second of today", File("a", EndOfDay(kToday), 10, EndOfDay(kToday)), true},
      {"created tomorrow", File("a", Time(2026, 12, 12, 0), 10), false},
      {"modified time unknown", File("a", Time(2019, 1, 1), 10, 0), false},
  };
  // When both times are unknown (0) the file passes. A known creation time with an unknown
  // modification time fails the modified range.
  for (const Case& c : cases) EXPECT_EQ(Matches(matcher, c.node), c.matches) << c.what;

  // The flag is set beforehand, yet the result is false: MatchNode clears it on a folder whatever
  // its name.
  NodeValue folder = File("report");
  folder.SetKind(NodeKind::Folder);
  folder.flags |= FileNode::kSearchMatch;
  EXPECT_FALSE(Matches(SearchMatcher(WithKeywords("report")), folder)) << "a folder's match comes from below";
}

TEST(SearchMatcher, DeletedOnlyKeepsTheFilesMarkedDeleted) {
  SearchFilter filter = WithKeywords("report");
  // With deletedOnly, a file must be of kind DeletedFile as well as pass the name test.
  filter.deletedOnly = true;
  const SearchMatcher matcher(filter);
  NodeValue deleted = File("report.doc");
  deleted.SetKind(NodeKind::DeletedFile);
  EXPECT_TRUE(Matches(matcher, deleted));
  EXPECT_FALSE(Matches(matcher, File("report.doc")));
  deleted.name = "photo.jpg";
  EXPECT_FALSE(Matches(matcher, deleted)) << "the other tests still apply";
}

TEST(SearchMatcher, DefaultFilterCoversEveryDateUpToTheEndOfToday) {
  const SearchFilter filter = DefaultSearchFilter(kToday);
  EXPECT_EQ(filter.createdFrom, 0x420000u);
  // modifiedTo is the last second of kToday, the same value EndOfDay gives above.
  EXPECT_EQ(filter.modifiedTo, Time(2026, 12, 11, 23) | (59u << 6) | 59u);
  EXPECT_EQ(filter.maxSizeKiB, 0x8000000u);
}

// InstallResultTexts provides the messages compared below. Every refusal shows exactly one
// message, and acceptance shows none.
TEST(CheckKeywordText, RefusesWhatTheMatcherCannotUse) {
  test::InstallResultTexts();
  struct Case {
    const char* text;
    bool accepted;
    const char* message;
  };
  const Case cases[] = {
      {"*.jpg;report", true, nullptr},
      {"a|b", false, "Separate keywords with ;"},
      {"*jpg", false, "Only *.ext patterns"},
      {"report.doc", false, "Only *.ext patterns"},
      {".jpg", false, "Only *.ext patterns"},
      {"*", false, "Only *.ext patterns"},
  };
  for (const Case& c : cases) {
    test::Recorder user;
    EXPECT_EQ(CheckKeywordText(c.text, user), c.accepted) << c.text;
    EXPECT_EQ(user.shown, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.text;
  }
}

class SearchTest : public test::ResultSetTest {};

// The names of the visible files below a folder, as the explorer lists them.
Names VisibleFiles(const ResultSet& set, NodeRef folder) {
  // Walks depth first with an explicit stack, pushing folders and collecting file names. It relies
  // on ResolveNode giving a value for every listed child.
  Names names;
  std::vector<uint32_t> stack{folder.nodeId};
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    for (uint32_t child : set.ListVisibleChildren(NodeRef{folder.catalogue, id}, false)) {
      const std::optional<NodeValue> node = set.ResolveNode(NodeRef{folder.catalogue, child});
      if (node->IsFolder())
        stack.push_back(child);
      else
        names.insert(node->name);
    }
  }
  return names;
}

TEST_F(SearchTest, SearchShowsTheMatchingFilesAndTheFoldersAboveThem) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  set.AddCatalogue(test::CatalogueOf({{6, 5, "a", NodeKind::Folder},
                                      {7, 6, "b", NodeKind::Folder},
                                      {8, 7, "c", NodeKind::Folder},
                                      {9, 8, "the report", NodeKind::File, 10, Time(2020, 1, 1), Time(2020, 1, 1)},
                                      {10, 6, "miss.bin", NodeKind::File, 10, Time(2020, 1, 1), Time(2020, 1, 1)},
                                      {11, 5, "z", NodeKind::Folder},
                                      {12, 11, "miss.bin", NodeKind::File, 10, Time(2020, 1, 1), Time(2020, 1, 1)}}),
                   nullptr, false);
  test::Recorder explorer;
  set.AddListener(&explorer);

  // A search with matches switches the view to kViewSearchResult, keeps the filter, and posts a
  // single SearchReady notice.
  EXPECT_TRUE(set.RunSearch(WithKeywords(" *.JPG;report; "), explorer));
  EXPECT_EQ(set.viewCode(), kViewSearchResult);
  EXPECT_EQ(set.searchFilter().keywords, " *.JPG;report; ");
  EXPECT_EQ(explorer.Take(), (std::vector<test::Notice>{{"SearchReady", 4}}));
  // Both path catalogues hold a match, so both are listed.
  EXPECT_EQ(set.MatchedCatalogues(), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(VisibleFiles(set, NodeRef{4, kRootNodeId}),
            (Names{"IMG_0001.jpg", "IMG_0002.JPG", "Report.docx", "old report.txt", "broken.jpg"}));
  // Three levels down: a, b and c match, z does not.
  EXPECT_EQ(set.ListVisibleChildren(NodeRef{5, kRootNodeId}, false), (std::vector<uint32_t>{6}));
  // The path runs from the file up through c, b and a to the root.
  EXPECT_EQ(set.NodePathIds(NodeRef{5, 9}), (std::vector<uint32_t>{9, 8, 7, 6, kRootNodeId}));
  EXPECT_FALSE(set.ResolveNode(NodeRef{5, 10})) << "hidden while the search result is shown";

  // Leaving the search view makes the non-matching file visible again; a successful search showed
  // the user no message.
  set.SetViewCode(kViewByPath);
  EXPECT_TRUE(set.ResolveNode(NodeRef{5, 10}));
  EXPECT_TRUE(explorer.shown.empty());
}

// A match only in the found-files catalogue counts as no match. Both searches return false, show
// "No file matches", and leave the view at kViewByType.
TEST_F(SearchTest, NoMatchOrOnlyCarvedMatchesKeepTheView) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  set.EditFoundFiles([](PartInfo& found) {
    NodeValue carved = File("00001.png");
    carved.parentId = EnsureTypeFolder(TypeIdFromFileName(carved.name), found)->id;
    StoreNode(found, std::move(carved), true);
  });
  set.SetViewCode(kViewByType);
  test::Recorder user;
  EXPECT_FALSE(set.RunSearch(WithKeywords("nothing"), user));
  EXPECT_FALSE(set.RunSearch(WithKeywords("*.png"), user)) << "a match in the carved files alone";
  EXPECT_EQ(user.shown, (std::vector<std::string>{"No file matches", "No file matches"}));
  EXPECT_EQ(set.viewCode(), kViewByType);
  EXPECT_TRUE(user.Take().empty());
}

}  // namespace
}  // namespace vorsa
