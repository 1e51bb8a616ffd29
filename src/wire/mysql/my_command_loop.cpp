#include "wire/mysql/my_conn.h"

namespace korvex::mywire {

void myCommandLoop(MyConn&) {}

}  // namespace korvex::mywire
