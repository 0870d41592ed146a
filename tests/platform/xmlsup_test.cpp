// The XML support function: the text directly inside the first element of a
// name, within the block's size and the XML text's given length.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_imports.h"
#include "scratch.h"

namespace {

// Drives XMLSupGetXMLMemData mostly through extract(), which lays the XML against an unreadable
// page and passes a block with guard bytes behind it. A read past the text then faults, and a
// write past the block's size changes a guard byte. The table tests compare return code, text and
// guard state, while the last test calls the function directly because extract() cannot pass null
// or negative arguments. The filler is not NUL, so a block left unwritten has no terminator to be
// found.
constexpr unsigned char kGuard = 0xA5;

// Bytes laid at the very end of a readable page, followed by a page that
// cannot be read: any read past the given length faults.
class GuardedText {
  public:
    explicit GuardedText(const std::string &bytes) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up and adds one, so there is a readable page even for an empty text. With
        // 4096-byte pages, 0 bytes give 4095 / 4096 + 1 = 1 page and 4096 bytes give 8191 / 4096 +
        // 1 = 2.
        const std::size_t pages = (bytes.size() + page_ - 1) / page_ + 1;
        // One page more than the text needs, for the fence; the destructor unmaps this whole size,
        // fence included.
        size_ = (pages + 1) * page_;
        void *map =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Leaves base_ and text_ null, so the destructor has nothing to unmap and text() returns
        // null.
        if (map == MAP_FAILED) return;
        base_ = static_cast<char *>(map);
        char *fence = base_ + pages * page_;
        mprotect(fence, page_, PROT_NONE);
        // Right-aligned, so the byte after the text is the first byte of the fence. No terminator
        // is stored, and an empty text points at the fence itself, where reading even one byte
        // faults.
        text_ = fence - bytes.size();
        std::memcpy(text_, bytes.data(), bytes.size());
    }
    ~GuardedText() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    // A copy would unmap the same pages a second time in its destructor.
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    const char *text() const { return text_; }

  private:
    std::size_t page_ = 0;
    std::size_t size_ = 0;
    char *base_ = nullptr;
    char *text_ = nullptr;
};

struct Extract {
    // Zero means success; the tests rely on no particular failure code, just on its being nonzero.
    int32_t rc;
    std::string text;   // the block's text on success
    bool guardsIntact;  // nothing written at or past block[size]
};

// Runs the search with the library's constant arguments on xml (given
// length: all of it unless told), with a block of `size` bytes.
Extract extract(const std::string &xml, const char *tag, int32_t size = 1024, int32_t length = -1) {
    GuardedText guarded(xml);
    // 64 bytes beyond the size the function is told about, so a moderate overrun lands in memory
    // the test owns and can inspect.
    std::vector<char> block(static_cast<std::size_t>(size) + 64, static_cast<char>(kGuard));
    // The function gets a pointer to the size and could write to it, so it works on a copy and the
    // checks below keep using the size asked for.
    int32_t sizeVariable = size;
    // A negative length stands for the whole text, so a negative length never reaches the function
    // from here.
    const int32_t given = length < 0 ? static_cast<int32_t>(xml.size()) : length;
    Extract r{XMLSupGetXMLMemData(0, tag, 1, 0, 1, &sizeVariable, block.data(), 0, 0,
                                  guarded.text(), given),
              {},
              true};
    // Starts at the first byte past the stated size; bytes inside the block may hold anything,
    // even after a failure.
    for (std::size_t i = static_cast<std::size_t>(size); i < block.size(); ++i)
        if (static_cast<unsigned char>(block[i]) != kGuard) r.guardsIntact = false;
    // After a failure the block is not interpreted and text stays empty.
    if (r.rc == 0) {
        // The search stops at size, so a text that fills the block without a NUL is reported
        // instead of being read on into the guard bytes.
        const void *end = std::memchr(block.data(), '\0', static_cast<std::size_t>(size));
        if (end == nullptr) {
            r.guardsIntact = false;  // no terminator within the block
        } else {
            r.text.assign(block.data(), static_cast<const char *>(end) - block.data());
        }
    }
    return r;
}

struct Found {
    const char *what;
    std::string xml;
    const char *tag;
    std::string text;
};

// The default block of 1024 bytes is ample for these rows, so they test the choice of text and not
// its fit. The last two rows hold broken XML after the element's end tag and must still succeed:
// the result may not depend on what follows.
TEST(XmlText, TextDirectlyInsideTheFirstElementOfTheName) {
    const std::vector<Found> cases = {
        {"first of two", "<r><t>one</t><t>two</t></r>", "t", "one"},
        {"deep inside", "<r><s><u><t>deep</t></u></s></r>", "t", "deep"},
        {"the root itself", "<t>root</t>", "t", "root"},
        {"nested elements skipped", "<r><t>ab<n>zz<m>yy</m></n>cd</t></r>", "t", "abcd"},
        {"same name nested", "<t>x<t>y</t>z</t>", "t", "xz"},
        {"attributes ignored", "<r a='1'><t a=\"v\" b='w'>x</t></r>", "t", "x"},
        {"entities decoded", "<t>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</t>", "t", "&<>\"'AB"},
        {"CDATA included", "<t>a<![CDATA[<b>&amp;]]>c</t>", "t", "a<b>&amp;c"},
        {"comment and instruction skipped", "<t>a<!--c--><?pi x?>b</t>", "t", "ab"},
        {"white space kept", "<t> a \n\t b </t>", "t", " a \n\t b "},
        {"empty element", "<r><t/><t>late</t></r>", "t", ""},
        {"names compared whole", "<r><tt>1</tt><T>2</T><x:t>3</x:t><t>4</t></r>", "t", "4"},
        {"UTF-8 passes through", "<t>caf\xC3\xA9 \xE2\x82\xAC</t>", "t",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"declaration and prolog", "<?xml version=\"1.0\"?>\n<!-- c -->\n<r><t>p</t></r>", "t",
         "p"},
        {"malformed only after the element", "<r><t>x</t><oops></r>", "t", "x"},
        {"junk after the element", "<t>x</t>junk<", "t", "x"},
    };
    for (const Found &c : cases) {
        SCOPED_TRACE(c.what);
        const Extract r = extract(c.xml, c.tag);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, c.text);
        EXPECT_TRUE(r.guardsIntact);
    }
}

// The reverse of the rows above: errors before or inside the element must give a nonzero code,
// even if some text was already collected. The row with <tx/> also shows that a name merely
// beginning with the tag does not match.
TEST(XmlText, MissingOrMalformedBeforeTheElementEndsFails) {
    struct Case {
        const char *what;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {"no such element", "<r><u>t</u><tx/></r>"},
        {"only in a comment", "<r><!--<t>c</t>--></r>"},
        {"only as an attribute name", "<r t='v'/>"},
        {"mismatched end inside", "<r><t>x</r>"},
        {"unknown entity inside", "<r><t>x &bogus; y</t></r>"},
        {"never closed", "<r><t>x"},
        {"malformed before", "<r><<t>x</t></r>"},
        {"empty text", ""},
        {"not XML", "just words"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Extract r = extract(c.xml, "t");
        EXPECT_NE(r.rc, 0);
        EXPECT_TRUE(r.guardsIntact);
    }
}

// A block of size n holds n - 1 characters and the NUL. With size 8, "abcdefg" (7) fits and
// "abcdefgh" (8) fails as a whole; it is not shortened.
TEST(XmlText, TextMustFitTheBlockWithItsTerminator) {
    struct Case {
        std::string xml;
        int32_t size;
        bool fits;
        std::string text;
    };
    // Sizes count decoded characters: ab&amp;c<![CDATA[d]]>&#65;f becomes "ab&cdAf", 7 characters,
    // and fits 8, while one more letter does not. Nested text takes no room, so "ab" fits 3, and
    // an empty element needs just the terminator.
    const std::vector<Case> cases = {
        {"<t>abcdefg</t>", 8, true, "abcdefg"},
        {"<t>abcdefgh</t>", 8, false, ""},
        {"<t>abcdefghijklmnop</t>", 8, false, ""},
        // Delivered in pieces: entities, CDATA and lines arrive one by one.
        {"<t>ab&amp;c<![CDATA[d]]>&#65;f</t>", 8, true, "ab&cdAf"},
        {"<t>ab&amp;c<![CDATA[d]]>&#65;fg</t>", 8, false, ""},
        {"<t>abc\ndef\ng</t>", 8, false, ""},
        {"<t>a<n>long nested text</n>b</t>", 3, true, "ab"},
        {"<t/>", 1, true, ""},
        {"<t>a</t>", 1, false, ""},
        {"<t>" + std::string(1023, 'x') + "</t>", 1024, true, std::string(1023, 'x')},
        {"<t>" + std::string(1024, 'x') + "</t>", 1024, false, ""},
    };
    for (const Case &c : cases) {
        // Cut to 40 characters so the rows with over a thousand x's keep the trace readable.
        SCOPED_TRACE(c.xml.substr(0, 40) + " size " + std::to_string(c.size));
        const Extract r = extract(c.xml, "t", c.size);
        // Checked before the outcome is looked at, since a text that is refused must not have
        // spilled over the block either.
        EXPECT_TRUE(r.guardsIntact);
        if (c.fits) {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, c.text);
        } else {
            EXPECT_NE(r.rc, 0);
        }
    }
}

TEST(XmlText, GivenLengthIsHonoured) {
    const std::string xml = "<r><t>xy</t></r>";
    // Offset just past the end tag: "</t>" starts at 8 in this text, so tagEnds is 12. A length of
    // 11 loses the '>' and must fail; 12 succeeds although "</r>" is left out.
    const auto tagEnds = static_cast<int32_t>(xml.find("</t>") + 4);
    // The whole text is there, but only the given bytes count.
    EXPECT_NE(extract(xml, "t", 1024, tagEnds - 1).rc, 0);
    // Five bytes are "<r><t", which stops inside the start tag.
    EXPECT_NE(extract(xml, "t", 1024, 5).rc, 0);
    EXPECT_NE(extract(xml, "t", 1024, 0).rc, 0);
    const Extract r = extract(xml, "t", 1024, tagEnds);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "xy");
    // Only the given bytes exist: nothing past them may be read.
    EXPECT_NE(extract(xml.substr(0, 9), "t").rc, 0);
    // The 12 bytes end at the fence here, so success also proves that the end tag is recognised
    // without looking at a following byte.
    EXPECT_EQ(extract(xml.substr(0, 12), "t").text, "xy");
}

TEST(XmlText, NullOrNonsenseArgumentsFail) {
    const char xml[] = "<t>x</t>";
    // Leaves out the literal's NUL, which is not part of the XML.
    const auto length = static_cast<int32_t>(sizeof xml - 1);
    std::vector<char> block(64, static_cast<char>(kGuard));
    int32_t size = 16;
    int32_t zero = 0;
    int32_t negative = -4;
    // From here each call spoils a single argument and keeps the others sound, so a failure can be
    // put down to that argument.
    EXPECT_NE(XMLSupGetXMLMemData(0, nullptr, 1, 0, 1, &size, block.data(), 0, 0, xml, length), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, nullptr, block.data(), 0, 0, xml, length), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &size, nullptr, 0, 0, xml, length), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &size, block.data(), 0, 0, nullptr, length), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &size, block.data(), 0, 0, xml, -1), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &zero, block.data(), 0, 0, xml, length), 0);
    EXPECT_NE(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &negative, block.data(), 0, 0, xml, length), 0);
    // The refused calls must leave the block untouched, not just within bounds. This has to come
    // before the successful call, which writes into the same block.
    for (char c : block) EXPECT_EQ(static_cast<unsigned char>(c), kGuard);
    // The same call with sound arguments succeeds.
    EXPECT_EQ(XMLSupGetXMLMemData(0, "t", 1, 0, 1, &size, block.data(), 0, 0, xml, length), 0);
    EXPECT_STREQ(block.data(), "x");
}

}  // namespace
