/*
 * Builds the three start paths by appending fixed names to the data folder.
 */
#include "engine_project.h"

#include "ui_engine.h"

// For data_folder "data" the ICU path becomes "data\icudtl.dat".
EngineProject::EngineProject(const std::wstring &data_folder)
    : assets_path_(data_folder + L"\\" + UI_ENGINE_ASSETS_FOLDER_NAME)
    , icu_data_path_(data_folder + L"\\icudtl.dat")
    , app_library_path_(data_folder + L"\\app.so")
{
}
