/// \file
/// Type codes of the markup document model.
#pragma once

/// Object type codes, as COXParserObject::GetType returns them.
constexpr int OBJ_CDATA = 1;     ///< CDATA section
constexpr int OBJ_COMMENT = 2;   ///< comment
constexpr int OBJ_ELEMENT = 3;   ///< element (COXParserElement); its text is the element name
constexpr int OBJ_MARKUP = 4;    ///< other markup declaration, such as a document type
constexpr int OBJ_TEXT = 5;      ///< character data
constexpr int OBJ_PROCINST = 6;  ///< processing instruction
constexpr int OBJ_RAWTEXT = 7;   ///< text the writer writes unchanged, without entity encoding

/// Attribute type codes, as COXAttribute::GetAttributeType returns them.
constexpr int ATTR_NONE = -1;    ///< no value set yet
constexpr int ATTR_STRING = 0;   ///< the value is a string
constexpr int ATTR_INTEGER = 1;  ///< the value is an integer
