// Saves an environment variable and puts it back when the case ends.
#pragma once

#include <stdlib.h>

#include <string>

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name) {
        const char* value = getenv(name);
        m_had = value != nullptr;
        m_value = m_had ? value : "";
    }
    ~SavedVariable() {
        if (m_had) {
            setenv(m_name, m_value.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    std::string m_value;
};
