// How the UI engine is to start: where its assets, the ICU data and the
// application library lie, and what the application's entry point receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class EngineProject {
public:
    // The three paths inside data_folder; an empty entry-point name (the
    // application library's default entry point), no arguments, both
    // options 0 (the engine's defaults).
    explicit EngineProject(const std::wstring &data_folder);

    const std::wstring &assets_path() const { return assets_path_; }
    const std::wstring &icu_data_path() const { return icu_data_path_; }
    const std::wstring &app_library_path() const { return app_library_path_; }
    const std::string &entrypoint() const { return entrypoint_; }
    const std::vector<std::string> &entrypoint_arguments() const { return entrypoint_arguments_; }
    int32_t renderer_preference() const { return renderer_preference_; }
    int32_t ui_thread_policy() const { return ui_thread_policy_; }

    void set_entrypoint_arguments(std::vector<std::string> arguments) { entrypoint_arguments_ = std::move(arguments); }

private:
    std::wstring assets_path_;
    std::wstring icu_data_path_;
    std::wstring app_library_path_;
    std::string entrypoint_;
    std::vector<std::string> entrypoint_arguments_;
    int32_t renderer_preference_ = 0;
    int32_t ui_thread_policy_ = 0;
};
