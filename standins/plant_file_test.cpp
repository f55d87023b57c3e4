/*
 * Checks the text form of a plant from both sides: well-formed text must give a plant holding the
 * records it names, and malformed text must give null together with one exact message. The tests
 * hand wide text to ReadPlantFile or bytes to ReadPlantFileUtf8, then query the returned plant by
 * host, server and tag. The refusals are tables of input and expected message, so rewording a
 * message or counting lines differently in the reader breaks them. Each table row gets a fresh
 * error string, so no message carries over from the row before.
 */
#include "standins/plant_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ttmx::standins {
namespace {

TEST(PlantFileTest, ReadsEveryStatement) {
    const wchar_t* text =
        L"# a plant\n"
        L"host PC1A down\n"
        L"server Line1 PC1A PC1B   # redundant\n"
        L"server Single PC5\n"
        L"tag Line1 Pump.Flow r8:12.5 quality=64 unit=\"m3 per h\" state=2 time=45001.25\n"
        L"tag Line1 Pump.Count i4:-7\n"
        L"tag Line1 Pump.On bool:true\n"
        L"tag Line1 Pump.Name \"bstr:Main \"\"A\"\" pump\"\n"
        L"tag Single Nothing empty\n"
        L"property Line1 Pump.Flow Description \"bstr:Flow of the pump\"\n"
        L"area Line1 Hall\n"
        L"type Line1 Analog\n"
        L"tagstate Line1 3 Maintenance\n";
    std::wstring error;
    auto plant = ReadPlantFile(text, &error);
    ASSERT_TRUE(plant) << error;

    // PC1A is declared down before the server statement that names it, and naming it there must
    // not bring it up again. PC1B and PC5 appear in server statements alone and so start up.
    EXPECT_FALSE(plant->IsHostUp(L"PC1A"));
    EXPECT_TRUE(plant->IsHostUp(L"PC1B"));
    EXPECT_TRUE(plant->IsHostUp(L"PC5"));
    std::optional<ServerRecord> line1 = plant->Server(L"Line1");
    ASSERT_TRUE(line1);
    EXPECT_EQ(L"PC1B", line1->pc2);
    EXPECT_EQ(std::vector<std::wstring>{L"Hall"}, line1->areaPrefixes);
    EXPECT_EQ(std::vector<std::wstring>{L"Analog"}, line1->types);
    ASSERT_EQ(1u, line1->tagStates.size());
    EXPECT_EQ(3, line1->tagStates[0].id);
    EXPECT_EQ(L"Maintenance", line1->tagStates[0].name);

    std::optional<TagRecord> flow = plant->Tag(L"Line1", L"Pump.Flow");
    ASSERT_TRUE(flow);
    EXPECT_EQ(VT_R8, flow->value.Get().vt);
    // 12.5 here and 45001.25 below have exact binary forms, so comparing doubles for equality is
    // sound.
    EXPECT_EQ(12.5, flow->value.Get().dblVal);
    EXPECT_EQ(64, flow->quality);
    EXPECT_EQ(L"m3 per h", flow->unit);
    EXPECT_EQ(2, flow->state);
    EXPECT_EQ(45001.25, flow->timeStamp);
    ASSERT_EQ(1u, flow->properties.size());
    EXPECT_EQ(L"Description", flow->properties[0].first);
    EXPECT_STREQ(L"Flow of the pump", flow->properties[0].second.Get().bstrVal);

    std::optional<TagRecord> count = plant->Tag(L"Line1", L"Pump.Count");
    ASSERT_TRUE(count);
    EXPECT_EQ(VT_I4, count->value.Get().vt);
    EXPECT_EQ(-7, count->value.Get().lVal);
    // Pump.Count gives no quality attribute, so this pins the default the reader fills in.
    EXPECT_EQ(kQualityGood, count->quality);
    std::optional<TagRecord> on = plant->Tag(L"Line1", L"Pump.On");
    ASSERT_TRUE(on);
    EXPECT_EQ(VT_BOOL, on->value.Get().vt);
    // VARIANT_TRUE is -1, not 1, so the reader has to store the VARIANT constant rather than a
    // converted C++ bool.
    EXPECT_EQ(VARIANT_TRUE, on->value.Get().boolVal);
    std::optional<TagRecord> name = plant->Tag(L"Line1", L"Pump.Name");
    ASSERT_TRUE(name);
    // The token is quoted as a whole because of its blanks, and each doubled quote inside it comes
    // out as one.
    EXPECT_STREQ(L"Main \"A\" pump", name->value.Get().bstrVal);
    std::optional<TagRecord> nothing = plant->Tag(L"Single", L"Nothing");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(VT_EMPTY, nothing->value.Get().vt);
}

TEST(PlantFileTest, RejectsMalformedLinesWithTheirNumber) {
    struct Case {
        const wchar_t* text;
        const wchar_t* error;
    };
    const Case cases[] = {
        {L"server S PC1\nlamp S x\n", L"line 2: unknown statement 'lamp'"},
        {L"tag S T i4:1\n", L"line 1: unknown server 'S'"},
        {L"server S PC1\ntag S T i4:12x\n", L"line 2: bad value 'i4:12x'"},
        {L"server S PC1\ntag S T r8:1 colour=red\n", L"line 2: bad tag attribute 'colour=red'"},
        {L"server S PC1\n\n\nproperty S Missing P i4:1\n", L"line 4: unknown server or tag"},
        {L"host PC1 sideways\n", L"line 1: host state must be up or down"},
        {L"server S\n", L"line 1: server needs a name, PC1 and an optional PC2"},
        {L"server S PC1\ntag S T \"bstr:open\n", L"line 2: unterminated quote"},
        {L"server S PC1\ntagstate S one Alarm\n",
         L"line 2: tagstate needs a server, a numeric id and a name"},
    };
    for (const Case& c : cases) {
        std::wstring error;
        EXPECT_FALSE(ReadPlantFile(c.text, &error)) << error;
        // The whole message is compared, so the quoted token must appear exactly as it was written
        // in the text.
        EXPECT_EQ(c.error, error);
    }
}

// Files that describe no plant: each refused with its line and the reason.
TEST(PlantFileTest, RefusesFilesThatDescribeNoPlant) {
    // One character over the limit, 257, which is the shortest name that must be refused.
    const std::wstring longName(kMaxPlantNameLength + 1, L'h');
    // A comment line of 4098 characters: the length limit holds even for text that the reader
    // would otherwise ignore.
    const std::wstring longLine = L"# " + std::wstring(kMaxPlantLineLength, L'x');
    // The text is a std::wstring because one row holds a NUL. That row passes its length, 14,
    // since building the string from a bare pointer would stop at the NUL and lose the rest. The
    // numeric rows test overflow: 4294967488 is 2^32 + 192 and would pass as quality 192 if cut to
    // 32 bits, and 2147483648 is one more than a 32-bit signed integer holds.
    const struct {
        std::wstring text;
        std::wstring error;
    } cases[] = {
        {L"server S PC1 PC2\n\nserver s PC3\n", L"line 3: server 's' is declared twice (first on line 1)"},
        {L"server S PC1 pc1\n", L"line 1: server 'S' has one host, 'PC1', as PC1 and PC2"},
        {L"server Plant7 PC7A PC7B\nserver Plant8 PC8A pc7a\n",
         L"line 2: host 'pc7a' is already a host of server 'Plant7' (line 1)"},
        {std::wstring(L"server S PC\0X\n", 14), L"line 1: host name 'PC...' holds a control character"},
        {L"server S \"PC\tX\"\n", L"line 1: host name 'PC...' holds a control character"},
        {L"host \"\"\n", L"line 1: host name is empty"},
        {L"server S " + longName + L"\n", L"line 1: host name is longer than 256 characters"},
        {L"server " + longName + L" PC1\n", L"line 1: server name is longer than 256 characters"},
        {L"server S PC1\ntag S \"T\x1b\" i4:1\n", L"line 2: tag name 'T...' holds a control character"},
        {L"server S PC1\ntag S T i4:1\nproperty S T \"\" i4:2\n", L"line 3: property name is empty"},
        {L"\n" + longLine + L"\n", L"line 2: longer than 4096 characters"},
        {L"server S PC1\ntag S T i4:1 quality=4294967488\n", L"line 2: bad tag attribute 'quality=4294967488'"},
        {L"server S PC1\ntag S T i4:2147483648\n", L"line 2: bad value 'i4:2147483648'"},
    };
    for (const auto& c : cases) {
        std::wstring error;
        EXPECT_FALSE(ReadPlantFile(c.text, &error)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.error, error);
    }
    // A host of several pairs only once each: both servers of one file, each with its own hosts.
    std::wstring error;
    // A host statement may follow the server that names the host; it does not count as a second
    // claim on PC1.
    EXPECT_TRUE(ReadPlantFile(L"server A PC1 PC2\nserver B PC3\nhost PC1 down\n", &error)) << error;
}

TEST(PlantFileTest, BytesMustBeUtf8) {
    // Columns count characters, not bytes: in the first row the two bytes C3 A4 are the single
    // character 15, so the bad FF is column 16. The others are an encoded surrogate, an overlong
    // form of NUL, a sequence cut off by the end of the text, and an overlong line that is valid
    // UTF-8 and so gets the length message.
    const struct {
        std::string bytes;
        std::wstring error;
    } cases[] = {
        {"server S PC1\ntag S T \"bstr:\xC3\xA4\xFF\"\n", L"line 2, column 16: not valid UTF-8"},
        {"# \xED\xA0\x80 an encoded surrogate\n", L"line 1, column 3: not valid UTF-8"},
        {"server S PC\xC0\x80\n", L"line 1, column 12: not valid UTF-8"},
        {"server S PC1\n\xE2\x82", L"line 2, column 1: not valid UTF-8"},
        {"# " + std::string(4 * kMaxPlantLineLength, 'x'), L"line 1: longer than 4096 characters"},
    };
    for (const auto& c : cases) {
        std::wstring error;
        EXPECT_FALSE(ReadPlantFileUtf8(c.bytes, &error)) << testing::PrintToString(c.bytes);
        EXPECT_EQ(c.error, error);
    }
    std::wstring error;
    auto plant = ReadPlantFileUtf8("server S PC1\ntag S T \"bstr:m\xC2\xB3/h \xF0\x9F\x98\x80\"\n", &error);
    ASSERT_TRUE(plant) << error;
    std::optional<TagRecord> tag = plant->Tag(L"S", L"T");
    ASSERT_TRUE(tag);
    // The last character lies above U+FFFF, so it takes two units where wchar_t has 16 bits and
    // one where it has 32.
    const std::wstring expected = sizeof(wchar_t) == 2 ? L"m\u00b3/h \xD83D\xDE00" : L"m\u00b3/h \U0001F600";
    // Taking the length from SysStringLen compares the whole BSTR, including anything after an
    // embedded NUL.
    EXPECT_EQ(std::wstring(tag->value.Get().bstrVal, SysStringLen(tag->value.Get().bstrVal)), expected);
}

}  // namespace
}  // namespace ttmx::standins
