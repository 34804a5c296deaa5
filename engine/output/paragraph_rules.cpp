// Paragraph definitions as CSS rules (HTML, XHTML) or pardef elements (the XML
// vocabulary), and the table of list definitions the list writer consults.
#include <cstdio>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/rt_item.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_style_rules.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"

namespace {

using corvel::ParagraphDefinitionFields;

// Builds the rule text within its fixed room.
class Rule {
 public:
  Rule(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) { buffer_[0] = '\0'; }
  void Add(const char *text) { corvel::BoundedAppend(buffer_, capacity_, text); }
  void Format(const char *format, int value) {
    char piece[96];
    std::snprintf(piece, sizeof piece, format, value);
    Add(piece);
  }
  // A declaration or attribute whose value is a length in inches: the
  // prefix, the value as "%4.2f" and the suffix.
  void Inches(const char *prefix, double inches, const char *suffix) {
    char value[48];
    corvel::FormatInches(value, sizeof value, inches);
    Add(prefix);
    Add(value);
    Add(suffix);
  }
  char *buffer() { return buffer_; }
  size_t capacity() const { return capacity_; }

 private:
  char *buffer_;
  size_t capacity_;
};

double InchesOf(int twips) { return twips * 1.0 / 1440; }

bool InCell(const corvel::ParagraphRuleSetting &setting) {
  return setting.tableDepth > 0 && setting.cellRight > setting.cellLeft;
}

uint16_t DefaultTableWidth(const XMLGenerationContext *context) {
  return context->item != nullptr ? context->item->defaultTableWidth : 8640;
}

// A list's left margin has a floor, larger inside tables, so that its
// bullets or numbers stay visible.
void ListLeftMargin(Rule &rule, double written, double net, uint16_t tableDepth) {
  if (tableDepth > 0 && net < 0.3) {
    rule.Add("margin-left: 0.30in; ");
  } else if (net < 0.2) {
    rule.Add("margin-left: 0.20in; ");
  } else {
    rule.Inches("margin-left: ", written, "in; ");
  }
}

void LeftMargin(Rule &rule, const ParagraphDefinitionFields &d, bool xml, const corvel::ParagraphRuleSetting &setting) {
  bool list = d.IsList();
  if (d.extended && (d.flags2 & corvel::kPab2LeftOffset) != 0) {
    if (xml) {
      rule.Inches(" leftmargin='", InchesOf(d.leftOffset), "in'");
      return;
    }
    double net = InchesOf(d.leftOffset) - 1.0;
    double written = d.leftOffset < 1440 ? InchesOf(d.leftOffset) : net;
    if (list) {
      ListLeftMargin(rule, written, net, setting.tableDepth);
    } else {
      rule.Inches("margin-left: ", written, "in; ");
    }
    return;
  }
  if (d.extended && (d.flags2 & corvel::kPab2LeftPercent) != 0 && d.leftPercent > 0) {
    if (xml) {
      rule.Format(" leftmargin='%3d%%'", d.leftPercent);
    } else if (list && d.leftPercent < 3) {
      rule.Add("margin-left: 2%; ");
    } else {
      rule.Format("margin-left: %3d%%; ", d.leftPercent);
    }
    return;
  }
  if (!xml && InCell(setting)) {
    // Measured from the cell's left edge: the page's one-inch margin and
    // the columns before the cell are no indent of the cell's paragraph.
    if (d.leftMargin <= setting.cellLeft) return;
    double net = InchesOf(d.leftMargin - setting.cellLeft);
    if (list) {
      ListLeftMargin(rule, net, net, setting.tableDepth);
    } else {
      rule.Inches("margin-left: ", net, "in; ");
    }
    return;
  }
  if (d.leftMargin > 1440) {
    if (xml) {
      rule.Inches(" leftmargin='", InchesOf(d.leftMargin), "in'");
    } else {
      double net = InchesOf(d.leftMargin) - 1.0;
      if (list) {
        ListLeftMargin(rule, net, net, setting.tableDepth);
      } else {
        rule.Inches("margin-left: ", net, "in; ");
      }
    }
  }
}

void RightMargin(Rule &rule, const ParagraphDefinitionFields &d, bool xml, uint16_t defaultTableWidth,
                 const corvel::ParagraphRuleSetting &setting) {
  if (d.extended && (d.flags2 & corvel::kPab2RightOffset) != 0 && d.rightOffset > 0) {
    if (xml) {
      rule.Inches(" rightmargin='", InchesOf(d.rightOffset), "in'");
    } else if (d.rightOffset > 1440) {
      // The offset is what the HTML import makes of a CSS right margin (that
      // margin plus one inch), in a table cell as outside: written back as
      // that margin, or each save from the browser would change it.
      rule.Inches("margin-right: ", InchesOf(d.rightOffset - 1440), "in; ");
    }
    return;
  }
  if (d.extended && (d.flags2 & corvel::kPab2RightPercent) != 0 && d.rightPercent > 0 && d.rightPercent < 100) {
    rule.Format(xml ? " rightmargin='%3d%%'" : "margin-right: %3d%%; ", 100 - d.rightPercent);
    return;
  }
  // A right margin at 100% of the width: the paragraph is as wide as its
  // page or cell. The margin word beside it is then no margin (the import
  // sets it to a cell's right edge), and a margin written from it would
  // come back as a right offset, different on every save.
  if (!xml && d.extended && (d.flags2 & corvel::kPab2RightPercent) != 0 && d.rightPercent >= 100) return;
  if (d.rightMargin > 0) {
    if (xml) {
      rule.Inches(" rightmargin='", InchesOf(d.rightMargin), "in'");
    } else if (InCell(setting)) {
      // The cell's right edge is the paragraph's: a margin only for what
      // the paragraph stops short of it.
      if (d.rightMargin < setting.cellRight)
        rule.Inches("margin-right: ", InchesOf(setting.cellRight - d.rightMargin), "in; ");
    } else if (d.rightMargin > defaultTableWidth + 2160) {
      rule.Inches("margin-right: ", 0.5, "in; ");
    } else {
      rule.Inches("margin-right: ", InchesOf(defaultTableWidth + 2160 - d.rightMargin), "in; ");
    }
  }
}

void FirstLine(Rule &rule, const ParagraphDefinitionFields &d, bool xml, bool relative) {
  if (d.extended && (d.flags2 & corvel::kPab2FirstLineOffset) != 0) {
    bool differs = d.firstLineOffset != d.leftOffset;
    if (!(xml || relative || (differs && d.firstLineOffset > 0))) return;
    if (xml) {
      rule.Inches(" firstlineleftmargin='", InchesOf(d.firstLineOffset), "in'");
    } else if (relative) {
      rule.Inches("text-indent: ", InchesOf(d.firstLineOffset) - 1.0, "in; ");
    } else {
      rule.Inches("text-indent: ", InchesOf(d.firstLineOffset - d.leftOffset), "in; ");
    }
    return;
  }
  if (d.extended && (d.flags2 & corvel::kPab2FirstLinePercent) != 0) {
    if (d.firstLinePercent == d.leftPercent) return;
    if (xml) {
      rule.Format(" firstlineleftmargin='%3d%%'", d.firstLinePercent);
    } else if (relative) {
      rule.Format("text-indent: %3d%%; ", d.firstLinePercent);
    } else {
      rule.Format("text-indent: %3d%%; ", d.firstLinePercent - d.leftPercent);
    }
    return;
  }
  if (!xml && d.firstLineMargin == d.leftMargin) return;
  if (xml) {
    rule.Inches(" firstlineleftmargin='", InchesOf(d.firstLineMargin), "in'");
  } else if (relative) {
    rule.Inches("text-indent: ", InchesOf(d.firstLineMargin), "in; ");
  } else {
    rule.Inches("text-indent: ", InchesOf(d.firstLineMargin - d.leftMargin), "in; ");
  }
}

void ListStyle(XMLGenerationContext *context, Rule &rule, const ParagraphDefinitionFields &d, bool xml,
               corvel::ParagraphRuleSetting *setting) {
  if (d.Bulleted()) {
    if (xml) {
      rule.Add(" bullets='yes'");
      return;
    }
    const char *type = "disc";
    const char *image = context->cssBulletGraphic;
    if ((d.flags2 & 0x800) != 0) {
      type = "circle";
      image = context->cssCircleBulletGraphic;
    } else if ((d.flags2 & 0x1000) != 0) {
      type = "square";
      image = context->cssSquareBulletGraphic;
    } else if ((d.flags2 & 0x2002) != 0) {
      type = "square";
      image = context->cssCheckBulletGraphic;
    }
    if (image != nullptr && image[0] != '\0') {
      size_t mark = std::strlen(rule.buffer());
      rule.Add("list-style: url('");
      if (corvel::AppendCSSURL(rule.buffer(), rule.capacity(), image, corvel::kMaxBulletURLLength)) {
        rule.Add("') ");
        rule.Add(type);
        rule.Add("; ");
        setting->imageUsed = true;
        return;
      }
      rule.buffer()[mark] = '\0';
    }
    rule.Add(setting->imageUsed ? "list-style: url('') " : "list-style-type: ");
    rule.Add(type);
    rule.Add("; ");
    return;
  }
  if (d.Numbered()) {
    if (xml) {
      rule.Add(" numberlist='yes'");
      return;
    }
    uint16_t f = d.flags2;
    const char *type = "decimal";
    if ((f & 0x1000) && (f & 0x800) && (f & 0x2)) {
      type = "lower-alpha";
    } else if ((f & 0x2) && (f & 0x800)) {
      type = "upper-roman";
    } else if ((f & 0x2) && (f & 0x1000)) {
      type = "lower-roman";
    } else if ((f & 0x1000) && (f & 0x800)) {
      type = "upper-alpha";
    }
    rule.Add(setting->imageUsed ? "list-style: url('') " : "list-style-type: ");
    rule.Add(type);
    rule.Add("; ");
  }
}

}  // namespace

namespace corvel {

bool BuildParagraphRule(XMLGenerationContext *context, CDRecordNode *definition, ParagraphRuleSetting *setting,
                        char *buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  buffer[0] = '\0';
  ParagraphDefinitionFields d;
  if (context == nullptr || setting == nullptr || !ReadParagraphDefinition(definition, &d)) return false;
  Rule rule(buffer, capacity);
  bool xml = context->outputKind == kOutputXML;
  bool inlineStyles = (context->layoutOptions & kLayoutMoveStylesInline) != 0;
  bool usePTags = (context->tableOptions & kTableUsePTags) != 0;
  bool relative = (context->tableOptions & kTableRelativeIndents) != 0;

  // 1. Selector or element.
  if (xml) {
    rule.Format("<pardef id='%d'", d.id);
  } else {
    if (!inlineStyles) {
      // Paragraphs written as p elements (UsePTags=) need a selector that
      // names p, or their rules would never apply.
      const char *element = d.Bulleted() ? "ul" : d.Numbered() ? "ol" : usePTags ? "p" : "div";
      char selector[48];
      std::snprintf(selector, sizeof selector, "%s.pabid%u {", element, static_cast<unsigned>(d.id));
      rule.Add(selector);
    }
    if (d.IsList()) RememberParagraphDefinition(context, definition);
  }
  // 2-4. Margins and the first line.
  LeftMargin(rule, d, xml, *setting);
  RightMargin(rule, d, xml, DefaultTableWidth(context), *setting);
  FirstLine(rule, d, xml, relative);
  // 5. Direction.
  if ((d.flags2 & kPab2RightToLeft) != 0) {
    if (!xml) rule.Add(" direction: rtl;");
    context->forceDirection = true;
  } else if (context->forceDirection && !xml) {
    rule.Add(" direction: ltr;");
  }
  // 6-7. Lists.
  ListStyle(context, rule, d, xml, setting);
  if (!xml && d.IsList()) rule.Add("margin-top: 0; margin-bottom: 0; ");
  // 8. The spacing of list paragraphs applies to their items.
  bool spaced = d.lineSpacing != 0 || d.spacingBefore != 0 || d.spacingAfter != 0;
  if (!xml && spaced && d.IsList() && !inlineStyles) {
    rule.Add("}");
    rule.Add(LineFeedsWanted(context) ? "\n" : " ");
    // XHTML is read as XML, where selectors are case-sensitive.
    const char *item = context->outputKind == kOutputXHTML ? "li" : "LI";
    char selector[48];
    std::snprintf(selector, sizeof selector, "%s.pabid%u %s {", d.Bulleted() ? "ul" : "ol",
                  static_cast<unsigned>(d.id), item);
    rule.Add(selector);
  }
  // 9-11. Spacing.
  if (d.lineSpacing == 2) {
    rule.Add(xml ? " linespacing='2'" : "line-height: 2em; ");
  } else if (d.lineSpacing != 0) {
    rule.Add(xml ? " linespacing='1.5'" : "line-height: 1.5em; ");
  }
  if (d.spacingBefore == 2) {
    rule.Add(xml ? " spacebefore='2'" : "margin-top: 1em; ");
  } else if (d.spacingBefore != 0) {
    rule.Add(xml ? " spacebefore='1.5'" : "margin-top: 0.5em; ");
  }
  if (d.spacingAfter == 2) {
    rule.Add(xml ? " spaceafter='2'" : "margin-bottom: 1em; ");
  } else if (d.spacingAfter == 0) {
    if (!xml && usePTags) rule.Add("margin-bottom: 0.5em; ");
  } else {
    rule.Add(xml ? " spaceafter='1.5'" : "margin-bottom: 0.5em; ");
  }
  // 12. End.
  if (xml) {
    rule.Add("/>");
  } else if (!inlineStyles) {
    rule.Add("} ");
  }
  return true;
}

}  // namespace corvel

namespace {

// Never the id of a definition: a slot whose node does not read as one
// matches no look-up.
constexpr uint32_t kUnreadableDefinition = 0x10000;

}  // namespace

void RememberParagraphDefinition(XMLGenerationContext *context, CDRecordNode *definition) {
  if (context == nullptr || definition == nullptr) return;
  for (size_t i = 0; i < corvel::kListDefinitionSlots; ++i) {
    CDRecordNode *&slot = context->listDefinitions[i];
    if (slot == nullptr || slot == definition) {
      ParagraphDefinitionFields d;
      const bool read = corvel::ReadParagraphDefinition(definition, &d);
      slot = definition;
      context->listDefinitionIds[i] = read ? d.id : kUnreadableDefinition;
      context->listDefinitionFlags[i] = d.flags;
      for (XMLGenerationContext::ListDefinitionLookup &lookup : context->listDefinitionLookups) lookup = {};
      return;
    }
  }
}

namespace {

CDRecordNode *FindListDefinition(XMLGenerationContext *context, uint16_t id, uint16_t flag) {
  if (context == nullptr) return nullptr;
  uint16_t mapped = ConvertPABIDToMapping(context, id);
  // The first definition of the id decides; a later slot with the same id
  // is not consulted. Every paragraph asks, mostly for the ids asked for
  // just before, so the answers, "none" included, are kept until a
  // definition is remembered: only that fills a slot, and it forgets them.
  XMLGenerationContext::ListDefinitionLookup &lookup = context->listDefinitionLookups[mapped & 0x0F];
  if (lookup.id != mapped) {
    size_t found = corvel::kListDefinitionSlots;
    for (size_t i = 0; i < corvel::kListDefinitionSlots && context->listDefinitions[i] != nullptr; ++i) {
      if (context->listDefinitionIds[i] == mapped) {
        found = i;
        break;
      }
    }
    lookup.id = mapped;
    lookup.slot = static_cast<uint16_t>(found);
  }
  const size_t found = lookup.slot;
  if (found == corvel::kListDefinitionSlots) return nullptr;
  return (context->listDefinitionFlags[found] & flag) != 0 ? context->listDefinitions[found] : nullptr;
}

}  // namespace

CDRecordNode *FindNumberedListDefinition(XMLGenerationContext *context, uint16_t id) {
  return FindListDefinition(context, id, 0x1000);
}

CDRecordNode *FindBulletedListDefinition(XMLGenerationContext *context, uint16_t id) {
  return FindListDefinition(context, id, 0x400);
}

CDRecordNode *FindListDefinitionOf(XMLGenerationContext *context, uint16_t id) {
  return FindListDefinition(context, id, 0x1000 | 0x400);
}
