/*
 * Fills a GraphicsSettings by walking the graphics catalogue, reading each setting from the file
 * at path with the reader for its kind, and storing the result through that setting's member
 * pointer.
 */
#include "support/graphics_reference.h"

#include "config/engine_files.h"

void ReadGraphicsSettingsSeparately(const std::string& path, GraphicsSettings& settings) {
    for (const GraphicsSetting& s : GraphicsCatalogue()) {
        const std::string name(s.name);
        switch (s.kind) {
            case SettingKind::List: settings.*s.text = ReadUserValue(name, path); break;
            case SettingKind::Float: settings.*s.real = ReadUserFloat(name, path); break;
            // IntAsFloat falls through to Int, so it is read and stored as an integer.
            case SettingKind::Int:
            case SettingKind::IntAsFloat: settings.*s.integer = ReadUserInt(name, path); break;
            case SettingKind::Switch: settings.*s.flag = ReadUserSwitch(name, path); break;
            case SettingKind::Bit: settings.*s.flag = ReadUserBit(name, path); break;
        }
    }
}
