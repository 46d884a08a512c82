// The compiled parts of Asio and Beast, once for the transport (see BOOST_*_SEPARATE_COMPILATION
// in CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
