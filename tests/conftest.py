import os
import sys

# The importable package lives in the build tree (build/python/veldra).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "python"))
