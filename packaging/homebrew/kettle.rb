# Homebrew formula for Kettle. A release fills in `url` and `sha256` from the source tarball that
# `cpack --config build/CPackSourceConfig.cmake` makes (kettle-<version>.tar.gz).
class Kettle < Formula
  desc "Keeps a Mac usable while coding agents run iOS simulators and Xcode builds"
  homepage "https://github.com/kettle-dev/kettle"
  url "https://github.com/kettle-dev/kettle/releases/download/v0.1.0/kettle-0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkg-config" => :build
  depends_on "libplist"
  depends_on :macos
  depends_on macos: :sonoma
  depends_on xcode: ["15.0", :build]

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DKETTLE_TESTS=OFF",
           *std_cmake_args
    system "cmake", "--build", "build"
    # kettled, its manual page and completions, README, and the driver bundle in pkgshare.
    system "cmake", "--install", "build"
  end

  def caveats
    driver = "/Library/Audio/Plug-Ins/HAL/KettleSilence.driver"
    <<~EOS
      Three steps finish the setup:
        kettled install      # the LaunchAgent: runs the daemon now and at every login
        kettled integrate    # build shims in ~/.local/bin and Kettle's skill for every agent
      and, for silent simulators (suppressAudio), the audio driver, with administrator rights:
        sudo /bin/rm -rf #{driver} && sudo /bin/cp -R #{opt_pkgshare}/KettleSilence.driver #{driver} && sudo /usr/sbin/chown -R root:wheel #{driver} && sudo /usr/bin/killall coreaudiod
      The LaunchAgent and the shims name #{HOMEBREW_PREFIX}/bin/kettled, which upgrades keep.
      `kettled doctor` checks the whole setup.
    EOS
  end

  test do
    ENV["HOME"] = testpath
    ENV["KETTLE_HOME"] = testpath/"support"
    assert_equal "kettled #{version}", shell_output("#{bin}/kettled --version").strip
    assert_match "widgets", shell_output("#{bin}/kettled categories")
  end
end
