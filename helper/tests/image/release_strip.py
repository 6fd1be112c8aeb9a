"""A program as the release ships it: cmake/split_debug_info.cmake run on a copy."""
import os
import shutil
import subprocess

SPLIT_DEBUG_INFO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake",
                                "split_debug_info.cmake")


def stripped_copy(objcopy, program, work):
    os.makedirs(work, exist_ok=True)
    copy = os.path.join(work, os.path.basename(program))
    shutil.copyfile(program, copy)
    subprocess.run(["cmake", "-DOBJCOPY=" + objcopy, "-DPROGRAM=" + copy, "-P", SPLIT_DEBUG_INFO], check=True)
    return copy
