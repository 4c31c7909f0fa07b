// The AAX bundle's control-surface page table and factory preset files,
// written from a loaded plug-in into the current working folder.
#include "AaxWrapper/VST2AAX.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The zeroed buffer yields an empty string when the plug-in writes nothing, and the forced last
// byte ends a text that fills all 256.
std::string pluginText(AEffect* e, VstInt32 opcode, VstInt32 index = 0) {
    char text[256] = {};
    dispatch(e, opcode, index, 0, text);
    text[sizeof text - 1] = '\0';
    return text;
}

// The unique id as four characters, most significant byte first.
std::string fourCharacters(VstInt32 id) {
    // Unsigned, so that shifting an id with its top bit set does not drag the sign along.
    // 0x41424344 gives "ABCD".
    const auto u = uint32_t(id);
    return std::string{char(u >> 24), char((u >> 16) & 0xff), char((u >> 8) & 0xff), char(u & 0xff)};
}

// Names from the plug-in are text of the document, never markup.
std::string xmlEscaped(const std::string& text) {
    // Builds a new string instead of replacing in place, so the ampersands it inserts are not
    // escaped again.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Callers may pass a null error pointer when they want just the success flag.
void fail(std::string* error, const std::string& message) {
    if (error) *error = message;
}

std::string reason(const std::string& file) { return "cannot write " + file + ": " + std::strerror(errno); }

// Shifts make the byte order independent of the machine: 0x01020304 is appended as 01 02 03 04.
void putBig32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

void putBig64(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

// Writes `block` with its length (these four bytes included) in front:
// the length field is written as "0000" first and filled in at the end.
bool writeBlock(FILE* file, const std::string& block) {
    // Remembering the start lets several blocks follow one another in a file. The file must be
    // seekable and not opened for appending, since append mode would put the length at the end.
    const long start = std::ftell(file);
    if (start < 0 || std::fwrite("0000", 1, 4, file) != 4) return false;
    if (!block.empty() && std::fwrite(block.data(), 1, block.size(), file) != block.size()) return false;
    const long end = std::ftell(file);
    std::string length;
    // A block of 10 bytes gives 14, stored as 00 00 00 0E; an empty one gives 4.
    putBig32(length, uint32_t(end - start));
    if (std::fseek(file, start, SEEK_SET) != 0 || std::fwrite(length.data(), 1, 4, file) != 4) return false;
    // Returns to the end, or the next block would overwrite this one's contents.
    return std::fseek(file, end, SEEK_SET) == 0;
}

}  // namespace

// Composes the whole document in memory, then replaces PageTable.xml in the working folder. On
// failure it returns false and, if error is given, stores a message there.
bool build_pagetable(AEffect* effect, std::string* error) {
    if (!effect) {
        fail(error, "no plug-in");
        return false;
    }
    const std::string product = xmlEscaped(pluginText(effect, effGetProductString));
    // The id's bytes are arbitrary, so a quote among them would end the attribute early if it were
    // not escaped.
    const std::string man = "VstP", prod = xmlEscaped(fourCharacters(effect->uniqueID)), plug = "RTST";
    // Used for both the layout entry and the editor entry, so the two carry identical ids.
    const std::string ids = "manID='" + man + "' prodID='" + prod + "' plugID='" + plug + "'";
    std::string text;
    text += "<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>\r\n";
    text += "<PageTables vers='0.0.0.2'>\r\n";
    text += "\t<PageTableLayouts>\r\n";
    text += "\t\t<Plugin " + ids + ">\r\n\t\t\t<Desc> </Desc>\r\n\t\t\t<Layout>PageTable 1</Layout>\r\n\t\t</Plugin>\r\n";
    text += "\t\t<PTLayout name='PageTable 1'>\r\n";
    text += "\t\t\t<PageTable type='PgTL' pgsz='1'>\r\n";
    // One page per parameter, numbered from 1.
    for (VstInt32 i = 0; i < effect->numParams; ++i)
        text += "\t\t\t\t<Page num='" + std::to_string(i + 1) + "'><ID>" +
                xmlEscaped(VST2AAX_ParameterName(effect, i)) + "</ID></Page>\r\n";
    // Bypass takes the page after the last parameter: with 10 parameters it is page 11, with none
    // it is page 1.
    text += "\t\t\t\t<Page num='" + std::to_string(effect->numParams + 1) + "'><ID>Master Bypass</ID></Page>\r\n";
    text += "\t\t\t</PageTable>\r\n";
    text += "\t\t</PTLayout>\r\n";
    text += "\t</PageTableLayouts>\r\n";
    text += "\t<ControlNamesVariations></ControlNamesVariations>\r\n";
    text += "\t<Editor vers='1.0.0.2'>\r\n";
    text += "\t\t<PluginList>\r\n\t\t\t<RTAS>\r\n";
    text += "\t\t\t\t<PluginID " + ids + ">\r\n\t\t\t\t\t<MenuStr>RTAS: " + product +
            "</MenuStr>\r\n\t\t\t\t</PluginID>\r\n";
    text += "\t\t\t</RTAS>\r\n\t\t</PluginList>\r\n";
    text += "\t\t<DiscCtrls>\r\n\t\t\t<CtrlID>Master Bypass</CtrlID>\r\n\t\t</DiscCtrls>\r\n";
    text += "\t</Editor>\r\n";
    text += "</PageTables>\r\n";

    const char* name = "PageTable.xml";
    // Binary mode keeps the explicit line endings from being translated.
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        fail(error, reason(name));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed even after a short write, so the handle is not leaked. The result counts too, because
    // buffered data may reach the disk only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        fail(error, reason(name));
        return false;
    }
    return true;
}

// Writes one file per program and stops at the first failure, leaving earlier files in place. It
// changes the plug-in's current program and does not restore it.
bool convert_presets(AEffect* effect, std::string* error) {
    if (!effect) {
        fail(error, "no plug-in");
        return false;
    }
    const auto uid = uint32_t(effect->uniqueID);
    const bool chunks = (effect->flags & effFlagsProgramChunks) != 0;
    for (VstInt32 program = 0; program < effect->numPrograms; ++program) {
        // Must precede the name, parameter and chunk queries below, which read the current
        // program.
        dispatch(effect, effSetProgram, 0, program);
        std::string title = pluginText(effect, effGetProgramName);
        // A slash would be taken as a folder separator. Program 0 named "Bass/Lead" becomes "./1 -
        // Bass-Lead.tfx"; the leading number keeps programs with equal names apart.
        for (char& c : title)
            if (c == '/') c = '-';
        const std::string name = "./" + std::to_string(program + 1) + " - " + title + ".tfx";

        std::string values;
        putBig32(values, 0xffffffffu);
        values += "VstP";
        putBig32(values, uid);
        values += "RTST";
        values += "elck";
        values.append(32, '\0');
        values.append(4, '\1');
        // The header so far is 56 bytes. Up to index 9999 each parameter adds 19: a nine-character
        // id, two zero bytes and an eight-byte value. Two parameters make 94 bytes, and writeBlock
        // stores 98 as the length.
        for (VstInt32 i = 0; i < effect->numParams; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "d_ctl%04d", int(i));
            values += id;
            values.append(2, '\0');
            const double value = double(effect->getParameter(effect, i));
            uint64_t bits = 0;
            // Copies the bit pattern without breaking aliasing rules; 0.5 is written as 3F E0
            // followed by six zero bytes.
            std::memcpy(&bits, &value, sizeof bits);
            putBig64(values, bits);
        }

        std::string state;
        // Plug-ins without program chunks get a file with the parameter block alone.
        if (chunks) {
            putBig32(state, 0);
            state += "VstP";
            putBig32(state, uid);
            state += "RTST";
            putBig32(state, uid);
            state.append(32, '\0');
            void* data = nullptr;
            // The plug-in hands back a pointer to its own memory, so the bytes are copied at once
            // and not freed here.
            const VstIntPtr size = dispatch(effect, effGetChunk, 0, 0, &data);
            // When no chunk comes back, the block is still written, holding just its 52-byte
            // header.
            if (size > 0 && data) state.append(static_cast<const char*>(data), size_t(size));
        }

        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            fail(error, reason(name));
            return false;
        }
        bool written = writeBlock(file, values);
        if (written && chunks) written = writeBlock(file, state);
        // Closes on both outcomes before the checks, so a failed write does not leave the file
        // open.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            fail(error, reason(name));
            return false;
        }
    }
    return true;
}
