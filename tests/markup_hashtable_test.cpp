// COXHashTable: bucket numbers, replacement by case, removal and iteration order; the entity
// table each parser starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "markup/OXHashTable.h"
#include "markup/OXParser.h"
#include "platform/KxSystemInternal.h"

namespace {

// The names of a table in iteration order.
std::vector<std::wstring> Names(const COXHashTable& table) {
    std::vector<std::wstring> names;
    for (POSITION position = table.GetFirstPosition(); position != nullptr;) {
        const wchar_t* name = nullptr;
        const wchar_t* value = nullptr;
        table.GetNextEntry(position, name, value);
        names.push_back(name);
    }
    return names;
}

TEST(HashTableSize, DefaultHas67BucketsAndZeroIsRefused) {
    COXHashTable table;
    EXPECT_EQ(67u, table.GetTableSize());
    EXPECT_EQ(0, table.CaseSensitive());
    EXPECT_EQ(0, table.SetTableSize(0));
    EXPECT_EQ(67u, table.GetTableSize());

    COXHashTable none(0);
    EXPECT_EQ(1u, none.GetTableSize());
    EXPECT_EQ(1, none.SetEntry(L"a", L"1"));
    EXPECT_EQ(0u, none.HashName(L"anything"));
}

TEST(HashTableSize, ResizingDropsTheEntries) {
    COXHashTable table;
    table.SetEntry(L"amp", L"&");
    EXPECT_EQ(1, table.SetTableSize(13));
    EXPECT_EQ(13u, table.GetTableSize());
    EXPECT_EQ(nullptr, table.FindEntry(L"amp"));
    EXPECT_EQ(nullptr, table.GetFirstPosition());
}

struct HashCase {
    const wchar_t* name;
    int caseSensitive;
    unsigned int bucket;
};

TEST(HashTableHash, BucketNumbersIn67Buckets) {
    const HashCase cases[] = {
        {L"a", 0, 30}, {L"ab", 0, 16},      {L"AB", 0, 16},      {L"AB", 1, 0},       {L"A", 1, 65},
        {L"", 0, 0},   {L"\u00C9a", 0, 14}, {L"\u00E9A", 0, 14}, {L"\u00C9a", 1, 30},
    };
    for (const HashCase& c : cases) {
        COXHashTable table;
        table.SetCaseSensitive(c.caseSensitive);
        EXPECT_EQ(c.bucket, table.HashName(c.name)) << c.name << " flag " << c.caseSensitive;
    }
}

TEST(HashTableEntries, NameInAnotherCaseReplacesTheValueOnly) {
    COXHashTable table;
    const wchar_t* first = L"first";
    const wchar_t* second = L"second";
    ASSERT_EQ(1, table.SetEntry(L"amp", first));
    ASSERT_EQ(1, table.SetEntry(L"AMP", second));
    EXPECT_EQ((std::vector<std::wstring>{L"amp"}), Names(table));
    const wchar_t* value = nullptr;
    EXPECT_EQ(1, table.GetEntryValue(L"Amp", value));
    EXPECT_EQ(second, value);
    HashEntry* entry = table.FindEntry(L"aMP");
    ASSERT_NE(nullptr, entry);
    EXPECT_STREQ(L"amp", entry->name);
    EXPECT_EQ(table.HashName(L"amp"), entry->bucket);
}

TEST(HashTableEntries, CaseSensitiveTableKeepsBothNames) {
    COXHashTable table;
    table.SetCaseSensitive(1);
    table.SetEntry(L"amp", L"1");
    table.SetEntry(L"AMP", L"2");
    const wchar_t* value = nullptr;
    EXPECT_EQ(1, table.GetEntryValue(L"AMP", value));
    EXPECT_STREQ(L"2", value);
    EXPECT_EQ(0, table.GetEntryValue(L"Amp", value));
    EXPECT_EQ(2u, Names(table).size());
}

TEST(HashTableEntries, AbsentNameGivesZeroAndNullValue) {
    COXHashTable table;
    table.SetEntry(L"lt", L"<");
    const wchar_t* value = L"stale";
    EXPECT_EQ(0, table.GetEntryValue(L"gt", value));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(0, table.GetEntryValue(nullptr, value));
    EXPECT_EQ(nullptr, table.FindEntry(nullptr));
    EXPECT_EQ(0, table.SetEntry(nullptr, L"x"));
}

TEST(HashTableEntries, NamesAreCopiedValuesAreNot) {
    COXHashTable table;
    wchar_t name[] = L"quot";
    const wchar_t* value = L"\"";
    table.SetEntry(name, value);
    name[0] = L'x';
    HashEntry* entry = table.FindEntry(L"quot");
    ASSERT_NE(nullptr, entry);
    EXPECT_NE(name, entry->name);
    EXPECT_EQ(value, entry->value);
}

TEST(HashTableEntries, ChangingTheCaseModeLeavesEntriesInTheirOldBuckets) {
    COXHashTable table;
    table.SetEntry(L"AB", L"1");  // bucket 16 while names fold
    table.SetCaseSensitive(1);    // AB now hashes to bucket 0
    EXPECT_EQ(nullptr, table.FindEntry(L"AB"));
    table.SetCaseSensitive(0);
    EXPECT_NE(nullptr, table.FindEntry(L"AB"));
}

// Names that both match one lookup: the one nearer the head of the chain (the newer) wins, as
// a walk from the head finds it, also after entries were added in the other case mode. A table
// with many entries answers through its index, filled before or after the names arrive: the
// same entry must win.
TEST(HashTableEntries, TheNewestMatchOfTheBucketIsFound) {
    struct Case {
        int fillerBefore;
        int fillerAfter;
    };
    for (const Case& c : {Case{0, 0}, Case{20, 0}, Case{0, 20}, Case{3, 3}}) {
        SCOPED_TRACE(testing::Message()
                     << c.fillerBefore << " before, " << c.fillerAfter << " after");
        COXHashTable table(1);
        const auto addFiller = [&table](int first, int count) {
            for (int i = first; i < first + count; ++i) {
                table.SetEntry((L"filler" + std::to_wstring(i)).c_str(), L"f");
            }
        };
        addFiller(0, c.fillerBefore);
        table.SetCaseSensitive(1);
        table.SetEntry(L"name", L"old");
        table.SetEntry(L"NAME", L"new");
        table.SetEntry(L"other", L"x");
        table.SetCaseSensitive(0);
        addFiller(c.fillerBefore, c.fillerAfter);
        const wchar_t* value = nullptr;
        EXPECT_EQ(1, table.GetEntryValue(L"Name", value));
        EXPECT_STREQ(L"new", value);
        EXPECT_EQ(1, table.RemoveEntry(L"name"));  // removes NAME, the first match
        EXPECT_EQ(1, table.GetEntryValue(L"NAME", value));
        EXPECT_STREQ(L"old", value);
        std::vector<std::wstring> names = Names(table);
        names.erase(
            std::remove_if(names.begin(), names.end(),
                           [](const std::wstring& n) { return n.rfind(L"filler", 0) == 0; }),
            names.end());
        EXPECT_EQ((std::vector<std::wstring>{L"other", L"name"}), names);
    }
}

// Many names in few buckets: every one stays findable, removal keeps the others.
TEST(HashTableEntries, ManyEntriesPerBucket) {
    COXHashTable table;
    std::vector<std::wstring> names;
    for (int i = 0; i < 5000; ++i) {
        names.push_back(L"Entity" + std::to_wstring(i));
    }
    for (const std::wstring& name : names) {
        ASSERT_EQ(1, table.SetEntry(name.c_str(), name.c_str()));
    }
    for (std::size_t i = 0; i < names.size(); i += 2) {
        ASSERT_EQ(1, table.RemoveEntry(names[i].c_str()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const wchar_t* value = nullptr;
        EXPECT_EQ(i % 2, static_cast<std::size_t>(table.GetEntryValue(names[i].c_str(), value)));
    }
    EXPECT_EQ(names.size() / 2, Names(table).size());
}

TEST(HashTableEntries, RemoveUnlinksFromAnywhereInTheChain) {
    COXHashTable table(1);  // one chain: head is the newest entry
    for (const wchar_t* name : {L"a", L"b", L"c", L"d"}) {
        table.SetEntry(name, name);
    }
    EXPECT_EQ(1, table.RemoveEntry(L"C"));
    EXPECT_EQ(1, table.RemoveEntry(L"d"));
    EXPECT_EQ(1, table.RemoveEntry(L"a"));
    EXPECT_EQ(0, table.RemoveEntry(L"a"));
    EXPECT_EQ(0, table.RemoveEntry(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"b"}), Names(table));
    table.Clear();
    EXPECT_EQ(nullptr, table.GetFirstPosition());
    EXPECT_EQ(1u, table.GetTableSize());
}

TEST(HashTableIteration, AscendingBucketsNewestFirstWithinABucket) {
    COXHashTable table(11);  // f and q fall in bucket 3, b in bucket 10
    table.SetEntry(L"b", L"3");
    table.SetEntry(L"f", L"1");
    table.SetEntry(L"q", L"2");
    ASSERT_EQ(3u, table.HashName(L"f"));
    ASSERT_EQ(3u, table.HashName(L"q"));
    ASSERT_EQ(10u, table.HashName(L"b"));
    EXPECT_EQ((std::vector<std::wstring>{L"q", L"f", L"b"}), Names(table));
}

TEST(HashTableIteration, EmptyTableAndEndPosition) {
    COXHashTable table;
    EXPECT_EQ(nullptr, table.GetFirstPosition());
    table.SetEntry(L"x", L"y");
    POSITION position = table.GetFirstPosition();
    ASSERT_NE(nullptr, position);
    const wchar_t* name = nullptr;
    const wchar_t* value = nullptr;
    table.GetNextEntry(position, name, value);
    EXPECT_STREQ(L"x", name);
    EXPECT_STREQ(L"y", value);
    EXPECT_EQ(nullptr, position);
    const wchar_t* untouched = L"untouched";
    name = value = untouched;
    table.GetNextEntry(position, name, value);
    EXPECT_EQ(nullptr, position);
    EXPECT_EQ(untouched, name);
    EXPECT_EQ(untouched, value);
}

// A table that ignores case finds a name exactly when _wcsicmp calls it equal, for ASCII
// letters, the characters 32 apart that are not letters, and letters beyond ASCII. One bucket
// holds every name, so only the comparison decides.
TEST(HashTableEntries, IgnoringCaseMatchesAsWcsicmp) {
    const wchar_t* const names[] = {L"amp",     L"AmP", L"am",           L"ampx",    L"a@",
                                    L"a`",      L"[x",  L"{x",           L"\u00E9t", L"\u00C9T",
                                    L"\u212Ax", L"kx",  L"\u00E9\u00E9", L"e\u00E9", L""};
    for (const wchar_t* stored : names) {
        COXHashTable table(1);
        ASSERT_EQ(1, table.SetEntry(stored, L"v"));
        for (const wchar_t* looked : names) {
            const bool equal = _wcsicmp(stored, looked) == 0;
            EXPECT_EQ(equal, table.FindEntry(looked) != nullptr) << stored << " / " << looked;
        }
    }
}

// The change stamp moves with every change of the entries and only then, and no two tables share
// one: a cache of what a table holds is valid while its stamp stays.
TEST(HashTableStamp, MovesWithEveryChangeOfTheEntries) {
    COXHashTable table;
    COXHashTable other;
    EXPECT_NE(0u, table.GetChangeStamp());
    EXPECT_NE(table.GetChangeStamp(), other.GetChangeStamp());
    std::vector<unsigned long long> seen = {table.GetChangeStamp(), other.GetChangeStamp()};
    const auto expectNew = [&](const char* step) {
        const unsigned long long stamp = table.GetChangeStamp();
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), stamp)) << step;
        seen.push_back(stamp);
    };
    table.SetEntry(L"a", L"1");
    expectNew("added");
    table.SetEntry(L"A", L"2");
    expectNew("value replaced");
    const unsigned long long unchanged = table.GetChangeStamp();
    const wchar_t* value = nullptr;
    table.GetEntryValue(L"a", value);
    table.FindEntry(L"a");
    Names(table);
    EXPECT_EQ(0, table.RemoveEntry(L"absent"));
    EXPECT_EQ(unchanged, table.GetChangeStamp());
    table.RemoveEntry(L"a");
    expectNew("removed");
    table.SetEntry(L"b", L"3");
    expectNew("added again");
    table.Clear();
    expectNew("cleared");
    table.SetEntry(L"c", L"4");
    expectNew("added after clearing");
    table.SetTableSize(5);
    expectNew("resized");
}

// The names with their values, in iteration order.
std::vector<std::pair<std::wstring, std::wstring>> Entries(const COXHashTable& table) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (POSITION position = table.GetFirstPosition(); position != nullptr;) {
        const wchar_t* name = nullptr;
        const wchar_t* value = nullptr;
        table.GetNextEntry(position, name, value);
        entries.emplace_back(name, value);
    }
    return entries;
}

// More entries than a table keeps beside its buckets, of names long and short, several to a
// bucket: all are found, a clear removes every one, and the table fills again as before.
TEST(HashTableEntries, ManyEntriesClearAndFillAgain) {
    std::vector<std::wstring> names;
    for (int i = 0; i < 150; ++i) {
        names.push_back(std::wstring(static_cast<std::size_t>(1 + i % 9), L'a' + i % 26) +
                        std::to_wstring(i));
    }
    COXHashTable table;
    const auto fill = [&] {
        for (const std::wstring& name : names) {
            ASSERT_EQ(1, table.SetEntry(name.c_str(), L"v"));
        }
    };
    fill();
    const std::vector<std::wstring> order = Names(table);
    EXPECT_EQ(names.size(), order.size());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(1, table.RemoveEntry(names[7].c_str()));
        table.Clear();
        EXPECT_EQ(nullptr, table.GetFirstPosition());
        for (const std::wstring& name : names) {
            EXPECT_EQ(nullptr, table.FindEntry(name.c_str())) << name;
        }
        fill();
        EXPECT_EQ(order, Names(table));
    }
}

class EntityTableParser : public COXParser {
public:
    COXHashTable& Entities() { return m_EntityTable; }
};

// Every parser starts with the five standard entities in a table of its own, the table SetEntry
// builds from them: same buckets, order and values, and nothing shared with another parser.
TEST(ParserEntityTable, EachParserHasTheStandardEntitiesInATableOfItsOwn) {
    COXHashTable expected;
    const wchar_t* const standard[][2] = {
        {L"gt", L">"}, {L"lt", L"<"}, {L"amp", L"&"}, {L"apos", L"'"}, {L"quot", L"\""}};
    for (const auto& entity : standard) {
        expected.SetEntry(entity[0], entity[1]);
    }
    EntityTableParser first;
    EntityTableParser second;
    for (EntityTableParser* parser : {&first, &second}) {
        EXPECT_EQ(67u, parser->Entities().GetTableSize());
        EXPECT_EQ(0, parser->Entities().CaseSensitive());
        EXPECT_EQ(Entries(expected), Entries(parser->Entities()));
        ASSERT_NE(nullptr, parser->Entities().FindEntry(L"QUOT"));
    }
    EXPECT_NE(first.Entities().FindEntry(L"amp"), second.Entities().FindEntry(L"amp"));
    EXPECT_NE(first.Entities().FindEntry(L"amp")->name, second.Entities().FindEntry(L"amp")->name);

    first.Entities().SetEntry(L"AMP", L"and");
    first.Entities().RemoveEntry(L"lt");
    first.Entities().SetEntry(L"nbsp", L"\u00A0");
    const wchar_t* value = nullptr;
    ASSERT_EQ(1, second.Entities().GetEntryValue(L"amp", value));
    EXPECT_STREQ(L"&", value);
    EXPECT_EQ(Entries(expected), Entries(second.Entities()));
    EXPECT_EQ(5u, Names(first.Entities()).size());

    first.Entities().Clear();
    EXPECT_EQ(nullptr, first.Entities().GetFirstPosition());
    first.Entities().SetEntry(L"x", L"y");
    EXPECT_EQ((std::vector<std::wstring>{L"x"}), Names(first.Entities()));
    EntityTableParser third;
    EXPECT_EQ(Entries(expected), Entries(third.Entities()));
}

}  // namespace
