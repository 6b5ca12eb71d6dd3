// The exit statuses of every velmark command, and the table its --help shows.
#pragma once

namespace velmark {

inline constexpr int exit_all_read = 0;      // every input read, everything done
inline constexpr int exit_failure = 1;       // nothing could be done
inline constexpr int exit_usage = 2;         // a mistake on the command line
inline constexpr int exit_some_refused = 3;  // some inputs refused (a line each), the rest done

inline constexpr const char* exit_status_help =
    "Exit status: 0 all read and done; 3 some inputs refused (one line each on standard "
    "error), the rest done; 2 a mistake on the command line; 1 a failure, nothing done.";

}  // namespace velmark
