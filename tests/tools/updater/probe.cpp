// Started by the updater in tests: writes the content of version.txt beside it, then each
// argument on its own line, to probe-args.txt beside it.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string self = argv[0];
    const std::string dir = self.substr(0, self.find_last_of('/') + 1);
    std::ifstream version(dir + "version.txt");
    std::string v;
    std::getline(version, v);
    std::ofstream out(dir + "probe-args.txt.part");
    out << "version=" << v << '\n';
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    out.close();
    std::rename((dir + "probe-args.txt.part").c_str(), (dir + "probe-args.txt").c_str());
    return 0;
}
