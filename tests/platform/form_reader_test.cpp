// Form files: a realistic window read into a tree (every value kind, nested objects), written
// back and read again, awkward values through the writer, and errors with line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/form_reader.h"

namespace {

using vcl::FormNode;
using vcl::FormValue;

// Parses form text into a tree of FormNode and FormValue objects and compares it with values built
// by hand, then sends trees through vcl::WriteForm and back. One sample window serves both the
// reading test and the round trip, and since the tests also check the line on which an object
// opens, adding or removing a line in it shifts those expectations. Trees assembled in code cover
// values the sample lacks, and tables of faulty text pin down the exact error messages.
const char* const kCaptureForm = R"(object CapForm: TCapForm
  Left = 192
  Top = -8
  Width = 423
  Height = 349
  Caption = 'M'#243'dulo Capturador'
  Constraints.MinHeight = 220
  Constraints.MinWidth = 240
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  HelpFile = 'CORVANE.HLP'
  Icon.Data = {
    0000010001001010
    10000000}
  Position = poDesktopCenter
  OnClose = FormClose
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = $0D
  object Panel1: TPanel
    Left = 0
    Align = alClient
    BorderWidth = 5
    Caption = 'Panel1'
    object DxGrabber: TLumicor
      Align = alClient
      BevelOuter = bvLowered
      Caption = 'Video Capture Window'
      PopupMenu = PopVideoMenu
      TextOnFrameFont.Style = [fsBold, fsItalic]
      TextOnFrameString = 'It''s a '#13#10'two-line'#9'text'
      Hint = 'first part, ' +
        'second part'
      Scale = 1.5
      Gamma = -2.0
      Big = 1E3
      Tiny = 2.5e-2
      Lines.Strings = (
        'one'
        'two'#39's'
        '')
      Numbers = (1 -2 $10)
      OnDblClick = DXGrabberDblClick
    end
  end
  object TrayIcon1: TTrayIcon
    Active = False
    PopupMenu = PopVideoMenu
  end
  inherited PopVideoMenu: TPopupMenu
    Items = <
      item
        Caption = 'Preview'
        Tag = 1
      end
      item
        Caption = 'Sizes'
        SubItems = <
          item
            Caption = 'Inner'
          end>
      end>
    Empty = <>
  end
end
)";

// Turns a missing property into an exception that names the property and the node, so the test
// fails with a readable message instead of following a null pointer.
const FormValue& PropOf(const FormNode& n, const char* name) {
  const FormValue* v = n.Prop(name);
  if (!v) throw std::runtime_error(std::string("no property ") + name + " on " + n.name);
  return *v;
}

TEST(FormReader, ReadsAWholeWindow) {
  const FormNode form = vcl::ParseForm(kCaptureForm, "MainCap.dfm");
  EXPECT_EQ(form.name, "CapForm");
  EXPECT_EQ(form.className, "TCapForm");
  EXPECT_EQ(form.line, 1);

  // Properties keep the order of the text, and a dotted name such as Font.Name stays one flat key
  // instead of opening a nested node.
  std::vector<std::string> order;
  for (const auto& [name, value] : form.props) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Left", "Top", "Width", "Height", "Caption", "Constraints.MinHeight",
                       "Constraints.MinWidth", "Color", "Font.Charset", "Font.Color", "Font.Height",
                       "Font.Name", "Font.Style", "HelpFile", "Icon.Data", "Position", "OnClose",
                       "OnCreate", "PixelsPerInch", "TextHeight"}));
  EXPECT_EQ(PropOf(form, "Top"), FormValue::MakeInt(-8));
  // Code 243 is U+00F3, held as the two UTF-8 bytes C3 B3. The expected literal is split after
  // \xB3 because the d that follows is a hex digit and would be absorbed into the escape.
  EXPECT_EQ(PropOf(form, "Caption"), FormValue::MakeString("M\xC3\xB3" "dulo Capturador"));
  // The text spells it Font.Name, so finding it in lower case shows that the lookup ignores case.
  EXPECT_EQ(PropOf(form, "font.name"), FormValue::MakeString("MS Sans Serif"));
  EXPECT_EQ(PropOf(form, "Font.Style"), FormValue::MakeSet({}));
  // The sixteen digits of the first data line and the eight of the second join into one run of 12
  // bytes; the line break means nothing.
  EXPECT_EQ(PropOf(form, "Icon.Data"),
            FormValue::MakeBinary({0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(PropOf(form, "OnCreate"), FormValue::MakeIdent("FormCreate"));
  // A dollar sign starts a hexadecimal integer: $0D is 13.
  EXPECT_EQ(PropOf(form, "TextHeight"), FormValue::MakeInt(13));

  // ASSERT rather than EXPECT, because the lines below index into children and must not run on a
  // shorter vector.
  ASSERT_EQ(form.children.size(), 3u);
  const FormNode& panel = form.children[0];
  EXPECT_EQ(panel.name, "Panel1");
  EXPECT_EQ(panel.line, 24);
  ASSERT_EQ(panel.children.size(), 1u);
  const FormNode& grabber = panel.children[0];
  EXPECT_EQ(grabber.className, "TLumicor");
  EXPECT_EQ(grabber.line, 29);
  EXPECT_EQ(PropOf(grabber, "TextOnFrameFont.Style"), FormValue::MakeSet({"fsBold", "fsItalic"}));
  // Quoted pieces and # codes that touch form one string: the doubled quote gives a single one,
  // #13#10 gives CR LF and #9 a tab.
  EXPECT_EQ(PropOf(grabber, "TextOnFrameString"), FormValue::MakeString("It's a \r\ntwo-line\ttext"));
  // A plus sign carries a string over to the next line; the pieces join with nothing added between
  // them.
  EXPECT_EQ(PropOf(grabber, "Hint"), FormValue::MakeString("first part, second part"));
  EXPECT_EQ(PropOf(grabber, "Scale"), FormValue::MakeFloat(1.5));
  EXPECT_EQ(PropOf(grabber, "Gamma"), FormValue::MakeFloat(-2.0));
  // An exponent alone makes the number a float, so 1E3 is expected as 1000.0 although it has no
  // decimal point.
  EXPECT_EQ(PropOf(grabber, "Big"), FormValue::MakeFloat(1000.0));
  EXPECT_EQ(PropOf(grabber, "Tiny"), FormValue::MakeFloat(0.025));
  // List elements are parted by white space, without commas. The quoted pieces around #39 touch,
  // so they stay one element, and the empty string still counts as a third.
  EXPECT_EQ(PropOf(grabber, "Lines.Strings"),
            FormValue::MakeList({FormValue::MakeString("one"), FormValue::MakeString("two's"),
                                 FormValue::MakeString("")}));
  EXPECT_EQ(PropOf(grabber, "Numbers"),
            FormValue::MakeList({FormValue::MakeInt(1), FormValue::MakeInt(-2), FormValue::MakeInt(16)}));

  // The third child opens with inherited instead of object, yet it lands in the same children list
  // in its place.
  const FormNode& menu = form.children[2];
  EXPECT_EQ(menu.name, "PopVideoMenu");
  const FormValue& items = PropOf(menu, "Items");
  ASSERT_EQ(items.kind, FormValue::Collection);
  ASSERT_EQ(items.items.size(), 2u);
  // A collection item has neither name nor class; it is just an ordered list of name and value
  // pairs.
  EXPECT_EQ(items.items[0], (vcl::FormProps{{"Caption", FormValue::MakeString("Preview")},
                                            {"Tag", FormValue::MakeInt(1)}}));
  // The second property of the second item is SubItems, itself a collection, whose last end is
  // directly followed by the closing bracket.
  const FormValue& sub = items.items[1][1].second;
  ASSERT_EQ(sub.kind, FormValue::Collection);
  EXPECT_EQ(sub.items, (std::vector<vcl::FormProps>{{{"Caption", FormValue::MakeString("Inner")}}}));
  EXPECT_EQ(PropOf(menu, "Empty"), FormValue::MakeCollection({}));
}

TEST(FormReader, WrittenFormReadsBackEqual) {
  const FormNode first = vcl::ParseForm(kCaptureForm, "MainCap.dfm");
  const std::string written = vcl::WriteForm(first);
  const FormNode second = vcl::ParseForm(written, "written.dfm");
  EXPECT_EQ(second, first) << written;
  // Writing the reread tree must give the same text byte for byte, so saving a form again without
  // changes leaves it as it was.
  EXPECT_EQ(vcl::WriteForm(second), written) << "writing is stable";
  // Equality looks at content: a changed value is seen.
  FormNode changed = second;
  // This is the Align value of DxGrabber, two levels down, so the comparison has to descend
  // through children to notice it.
  changed.children[0].children[0].props[0].second = FormValue::MakeIdent("alTop");
  EXPECT_FALSE(changed == first);
}

TEST(FormReader, AwkwardValuesSurviveTheWriter) {
  const std::string longText(150, 'x');
  // Each entry strains one part of the writer. The quote in Long must be escaped in the middle of
  // 301 characters, and any break in Utf8 must not cut a multi-byte character. MinInt has a
  // magnitude one above INT64_MAX, so its digits do not fit a positive int64. Whole must read back
  // as a float although it has no fraction, and Third needs enough digits to restore the same
  // double. Items holds an empty item and an item whose own collection contains an empty item.
  const std::vector<std::pair<const char*, FormValue>> values = {
      {"Empty", FormValue::MakeString("")},
      {"Quotes", FormValue::MakeString("'''")},
      {"Controls", FormValue::MakeString("\r\n\t\x01\x7F")},
      {"Long", FormValue::MakeString(longText + "'" + longText)},
      {"Utf8", FormValue::MakeString(std::string(70, 'a') + "\xC3\xB3\xE2\x82\xAC" + std::string(70, 'b'))},
      {"MinInt", FormValue::MakeInt(INT64_MIN)},
      {"MaxInt", FormValue::MakeInt(INT64_MAX)},
      {"Whole", FormValue::MakeFloat(3.0)},
      {"Third", FormValue::MakeFloat(1.0 / 3.0)},
      {"Huge", FormValue::MakeFloat(1.7e308)},
      {"Small", FormValue::MakeFloat(-4.9e-324)},
      {"Bytes", FormValue::MakeBinary(std::vector<uint8_t>(100, 0xAB))},
      {"NoBytes", FormValue::MakeBinary({})},
      {"Nested", FormValue::MakeList({FormValue::MakeList({FormValue::MakeIdent("a.b")}),
                                      FormValue::MakeSet({"x"})})},
      {"Items", FormValue::MakeCollection({{}, {{"Sub", FormValue::MakeCollection({{}})}}})},
  };
  FormNode root;
  root.className = "TThing";  // unnamed
  for (const auto& [name, v] : values) root.props.emplace_back(name, v);
  FormNode child;
  child.name = "Child";
  child.className = "TChild";
  root.children.push_back(child);

  const std::string text = vcl::WriteForm(root);
  const FormNode back = vcl::ParseForm(text, "awkward.dfm");
  // Guards the loop below, which indexes back.props by the size of values.
  ASSERT_EQ(back.props.size(), values.size()) << text;
  // Comparing one property at a time lets a failure name the value that was lost; comparing the
  // whole trees would only say that they differ.
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(back.props[i], root.props[i]) << values[i].first << "\n" << text;
  // The child built by hand had no line assigned while the parsed one has its place in the text,
  // so equality has to leave line out.
  EXPECT_EQ(back, root);
  const auto childAt = text.find("object Child");
  ASSERT_NE(childAt, std::string::npos);
  EXPECT_EQ(back.children[0].line, 1 + std::count(text.begin(), text.begin() + childAt, '\n'));
}

TEST(FormReader, WriterRefusesWhatCannotBeRead) {
  FormNode root;
  root.className = "TForm";
  // The space would split the name in two on reading, so the writer has to throw instead of
  // producing such text.
  root.props.emplace_back("Bad Name", FormValue::MakeInt(1));
  EXPECT_THROW(vcl::WriteForm(root), vcl::EWriteError);
  // Assigning props replaces the earlier list, so each throw has a single cause. Infinity has no
  // spelling among the form's numbers.
  root.props = {{"X", FormValue::MakeFloat(std::numeric_limits<double>::infinity())}};
  EXPECT_THROW(vcl::WriteForm(root), vcl::EWriteError);
  root.props = {{"X", FormValue::MakeIdent("not an ident")}};
  EXPECT_THROW(vcl::WriteForm(root), vcl::EWriteError);
}

// One faulty text: what labels a failure, and message is the full expected what() of the
// exception, including source name, line and column.
struct BrokenCase {
  const char* what;
  const char* text;
  const char* message;
};

TEST(FormReader, MistakesReportLineAndColumn) {
  // Lines and columns count from 1. In the bad number case the digits 12 sit in columns 10 and 11,
  // so the stray a is reported at 12. An unterminated string is reported where its quote opens,
  // and a missing end at the end of the text. In the case with the accented letter the question
  // mark is at column 17 counted in characters, though it would be 18 in bytes. Character code
  // 1114112 is one above the last Unicode code point, 0x10FFFF.
  const BrokenCase cases[] = {
      {"empty", "", "f.dfm:1:1: empty form: expected 'object'"},
      {"not an object", "  thing X: TX\nend\n", "f.dfm:1:3: expected 'object', 'inherited' or 'inline'"},
      {"missing '='", "object A: TA\n  Left 5\nend\n", "f.dfm:2:8: expected '=' after property Left, found '5'"},
      {"missing end", "object A: TA\n  Left = 5\n  object B: TB\n  end\n",
       "f.dfm:5:1: missing 'end' of object A opened at line 1"},
      {"unterminated string", "object A: TA\n  Caption = 'abc\nend\n",
       "f.dfm:2:13: unterminated string in Caption"},
      {"bad number", "object A: TA\n  Left = 12ab\nend\n", "f.dfm:2:12: unexpected 'a' in the number of Left"},
      {"int out of range", "object A: TA\n  Left = 99999999999999999999\nend\n",
       "f.dfm:2:10: number out of range for Left"},
      {"dangling '+'", "object A: TA\n  Hint = 'a' +\nend\n",
       "f.dfm:3:1: expected a string after '+' in Hint, found 'e'"},
      {"set without comma", "object A: TA\n  Style = [a b]\nend\n",
       "f.dfm:2:14: expected ',' or ']' in the set of Style, found 'b'"},
      {"odd hex digits", "object A: TA\n  Data = {\n    ABC}\nend\n",
       "f.dfm:3:8: odd number of hexadecimal digits in the data of Data"},
      {"bad hex digit", "object A: TA\n  Data = {AZ}\nend\n", "f.dfm:2:12: unexpected 'Z' in the data of Data"},
      {"item without end", "object A: TA\n  Items = <\n    item\n      Tag = 1\n    >\nend\n",
       "f.dfm:5:5: expected a property name or 'end' in an item of Items, found '>'"},
      {"no value", "object A: TA\n  Left =\nend\n", "f.dfm:3:1: expected a value for Left, found 'end'"},
      {"text after the end", "object A: TA\nend\nobject B: TB\nend\n",
       "f.dfm:3:1: unexpected text after the final 'end'"},
      {"column counts characters", "object A: TA\n  Caption = 'ó' ?\nend\n",
       "f.dfm:2:17: expected a property name, 'object' or 'end' in A, found '?'"},
      {"bad character code", "object A: TA\n  Caption = #1114112\nend\n",
       "f.dfm:2:13: character code out of range in Caption"},
  };
  for (const auto& c : cases) {
    try {
      vcl::ParseForm(c.text, "f.dfm");
      // ADD_FAILURE records the problem without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const vcl::EReadError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST(FormReader, DeepNestingIsRefusedNotACrash) {
  std::string text = "object A: TA\n  X = ";
  // The parentheses are never closed. A parser that recursed once for each would exhaust the
  // stack, so it has to give up at its depth limit, long before it reaches the end of the text.
  for (int i = 0; i < 100000; ++i) text += '(';
  try {
    vcl::ParseForm(text, "deep.dfm");
    FAIL() << "accepted";
  } catch (const vcl::EReadError& e) {
    // Just the fixed part of the message is compared, which leaves the limit itself free to
    // change.
    EXPECT_NE(std::string(e.what()).find("nesting deeper than"), std::string::npos) << e.what();
  }
}

}  // namespace
